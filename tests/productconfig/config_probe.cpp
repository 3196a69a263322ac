#include "platform/unicode.h"
#include "productconfig/installation.h"
#include "productconfig/product_config.h"
#include "productconfig/secrets.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace lumvara;
    const std::string_view question = argc > 1 ? argv[1] : "";
    if (question == "root")
        std::printf("%s", utf16ToUtf8(getInstallRoot(true)).c_str());
    if (question == "data")
        std::printf("%s", utf16ToUtf8(getUserDataRoot()).c_str());
    if (question == "logging")
        std::printf("%s", getSupportBool(u"WriteLog") ? "on" : "off");
    if (question == "secrets") {
        for (const auto& key : {buildConfigKey(), logKey()}) {
            for (std::size_t i = 0; key && i < key->size(); ++i)
                std::printf("%02X", (*key)[i]);
            std::printf(",");
        }
        std::printf("%s", archivePassword().value_or("").data());
    }
}
