// The page methods of the codec plug-ins: CodecRoutes, GetCodecThumb, GetCodecImage, the diagnosis
// and the install of a fallback decoder package.
#pragma once
#include <memory>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class CodecService;

void bindCodecMethods(webshell::MethodTable& table, std::shared_ptr<CodecService> codecs);

}  // namespace tarvok
