// A small model-manager component. It takes the application name for a folder that holds "graph.json" and the model
// folders "first" and "second"; a few other names make it misbehave.
#include "platform/model_manager.h"

#include <cstring>
#include <filesystem>

namespace {

using namespace lumvara;

int references = 0;
bool withholdsObject = false;

class ModelManager final : public RORIzovuRuvaraz {
public:
    std::int32_t queryInterface(const ClassId* /*interfaceId*/, void** /*object*/) override { return -1; }
    std::uint32_t addRef() override { return ++references; }
    std::uint32_t release() override { return --references; }

    bool queryModelPath(const char* appName, KitStringArray** modelDirs, KitString* configPath) override {
        const std::filesystem::path folder = appName;
        if (folder.filename() != "no-folders") {
            *modelDirs = makeKitStringArray(3);
            (*modelDirs)->items[0] = makeKitString((folder / "first").u16string());
            (*modelDirs)->items[2] = makeKitString((folder / "second").u16string());
        }
        if (folder.filename() != "no-config")
            *configPath = makeKitString((folder / "graph.json").u16string());
        return folder.filename() != "refused";
    }
} manager;

} // namespace

#pragma GCC visibility push(default)
extern "C" {

std::int32_t TavGetKitClassObject(const ClassId* classId, void** object) {
    if (withholdsObject || std::memcmp(classId, "\x86\x0D\x79\x21\xCA\x6E\x2C\x48\x8A\xA5\xDE\xCA\x3B\x4C\x8F\x68", 16))
        return -1;
    manager.addRef();
    *object = &manager;
    return 0;
}

int countReferences() {
    return references;
}

void withholdObject() {
    withholdsObject = true;
}
}
#pragma GCC visibility pop
