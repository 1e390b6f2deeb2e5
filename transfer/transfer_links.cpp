/*
 * Passes the record to and from layerLinks<TransferLinks>(), moving new links in and sharing them
 * out as const.
 */
#include "transfer/transfer_links.h"

#include "base/layer_links.h"

namespace tarvok {

TransferLinks connectTransfer(TransferLinks next) { return layerLinks<TransferLinks>().connect(std::move(next)); }
std::shared_ptr<const TransferLinks> transferLinks() { return layerLinks<TransferLinks>().get(); }

}  // namespace tarvok
