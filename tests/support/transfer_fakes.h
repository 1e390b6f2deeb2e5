// The transfer layer's links changed for a scope.
#pragma once
#include "tests/support/scoped_links.h"
#include "transfer/transfer_links.h"

namespace tarvok::test {

using ScopedTransferLinks = ScopedLinks<TransferLinks, &connectTransfer, &transferLinks>;

}  // namespace tarvok::test
