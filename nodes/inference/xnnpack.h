// TensorFlow Lite's XNNPACK delegate, which not every build of the runtime has.
#pragma once

#include <tensorflow/lite/c/c_api.h>

// Being weak, these are null where the runtime lacks them, at link time or at load time.
extern "C" {
struct TfLiteXNNPackDelegateOptions;
[[gnu::weak]] TfLiteDelegate* TfLiteXNNPackDelegateCreate(const TfLiteXNNPackDelegateOptions* options);
[[gnu::weak]] void TfLiteXNNPackDelegateDelete(TfLiteDelegate* delegate);
}

namespace lumvara {

/// A delegate that works on the calling thread, or null. It must outlive its interpreter.
inline TfLiteDelegate* createXnnpackDelegate() {
    return TfLiteXNNPackDelegateCreate && TfLiteXNNPackDelegateDelete ? TfLiteXNNPackDelegateCreate(nullptr) : nullptr;
}

} // namespace lumvara
