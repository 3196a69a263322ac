#include "nodes/image/record_image.h"

namespace lumvara {
namespace {

/// Keeps a buffer alive for the matrices that refer to it, and deletes itself with the last of them.
class BufferOwner final : public cv::MatAllocator {
public:
    /// Makes `view`, which must lie in `buffer`, a counted reference to it.
    static void attach(Buffer buffer, cv::Mat& view) {
        view.u = &(new BufferOwner(std::move(buffer)))->m_shared;
        view.addref();
    }

    void deallocate(cv::UMatData* /*shared*/) const override { delete this; }

    // A matrix asks its own allocator for new pixels, never the owner of its old ones.
    cv::UMatData* allocate(int, const int*, int, void*, std::size_t*, cv::AccessFlag,
                           cv::UMatUsageFlags) const override {
        return nullptr;
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }

private:
    explicit BufferOwner(Buffer buffer) : m_buffer(std::move(buffer)) {
        m_shared.data = m_shared.origdata = m_buffer.data();
        m_shared.size = m_buffer.size();
        m_shared.currAllocator = this;
    }

    Buffer m_buffer;
    cv::UMatData m_shared{this};
};

} // namespace

cv::Mat viewImage(const InputData& record) {
    if (record.height < 1 || record.width < 1 || record.channel < 1 || record.channel > CV_CN_MAX)
        return {};
    const std::int64_t rowBytes = std::int64_t{record.width} * record.channel;
    const std::int64_t step = record.stride == 0 ? rowBytes : record.stride;
    if (step < rowBytes || static_cast<std::size_t>(step) > record.pData.size() / record.height)
        return {};
    return {record.height, record.width, CV_8UC(record.channel), record.pData.data(), static_cast<std::size_t>(step)};
}

cv::Mat takeImage(InputData& record) {
    cv::Mat image = viewImage(record);
    if (image.empty())
        return image;
    const bool fillsBuffer = image.total() * image.elemSize() == record.pData.size();
    if (fillsBuffer && !record.pData.isShared())
        BufferOwner::attach(record.pData, image);
    else
        image = image.clone();
    record.pData.reset();
    return image;
}

} // namespace lumvara
