// What the XNNPACK delegate cannot be trusted with: shapes that leave a tensor inside a model empty. It crashes on them
// where the plain interpreter gives an answer (a pooling over nothing gives no values, and a mean of those NaN).
#pragma once

#include <tensorflow/lite/c/c_api.h>
#include <tensorflow/lite/c/common.h>

namespace lumvara {

/// A delegate that takes no operators and only looks. Added ahead of the others, it sees every tensor as the runtime's
/// own kernels have just sized it: having no flag for dynamic tensors, the delegates are prepared when the interpreter
/// is created and again whenever an input changes its shape, each time after the runtime has worked out every shape.
/// So it costs nothing while the shapes stay the same.
class ShapeProbe {
public:
    ShapeProbe();
    ShapeProbe(const ShapeProbe&) = delete;
    ShapeProbe& operator=(const ShapeProbe&) = delete;

    /// Puts the probe into `options`, ahead of any delegate added later, and forgets what it saw of another
    /// interpreter. It must outlive the interpreter made with them.
    void attachTo(TfLiteInterpreterOptions* options);

    /// Whether an operator reads or writes a tensor without elements, at the shapes that the runtime last prepared.
    bool foundEmpty() const { return m_mainEmpty || m_otherEmpty; }

private:
    static TfLiteStatus prepare(TfLiteContext* context, TfLiteDelegate* delegate);

    TfLiteDelegate m_delegate;
    const TfLiteContext* m_main = nullptr;
    bool m_mainEmpty = false;
    bool m_otherEmpty = false;
};

} // namespace lumvara
