// The values that flow through a graph.
#pragma once

#include "framework/buffer.h"

#include <opencv2/core/mat.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace lumvara {

/// The graph's copy of a host input, or an image on its way back to the host. Copies share the buffers.
struct InputData {
    int batch = 1;
    int channel = -1;
    int height = -1;
    int width = -1;
    int length = 1; ///< Elements in `pDataW` or `pDataInt`.
    int stride = 0; ///< Bytes per image row; 0 means width x channel.
    int imageFormat = 1;
    int textFormat = 0;
    Buffer pData;    ///< 8-bit image
    Buffer pDataW;   ///< UTF-16 text
    Buffer pDataInt; ///< 32-bit integers
};

/// A model's input or output. Copies share the data.
struct VETensor {
    std::string name;
    std::array<int, 4> dims{1, 1, 1, 1};
    struct {
        int type = 0; ///< TensorFlow Lite's number of the element type.
    } params;
    int elemSize = 0; ///< Bytes per element.
    Buffer data;
};

using TensorVec = std::vector<VETensor>;
using FloatVec = std::vector<float>;
using IntVec = std::vector<int>;
using IntThreeDimVec = std::vector<std::vector<IntVec>>;
using FloatTwoDimVec = std::vector<FloatVec>;
using MatVec = std::vector<cv::Mat>;

/// Drops the data of every tensor now, rather than with the list.
void releaseTensorData(TensorVec& tensors);

enum VarType : std::int32_t {
    VarType_None = 0,
    VarType_Bool = 1,
    VarType_Int = 2,
    VarType_Float = 3,
    VarType_WString = 6,
    VarType_Mat = 7,
    VarType_InputData = 8,
    VarType_Tensor = 9,
    VarType_TensorVec = 10,
    VarType_FloatVec = 11,
    VarType_IntVec = 12,
    VarType_IntThreeDimVec = 14,
    VarType_FloatTwoDimVec = 15,
    VarType_MatVec = 16,
};

/// The kind under which a C++ type is stored.
// clang-format off
template <class T> inline constexpr VarType kVarTypeOf                 = VarType_None;
template <>        inline constexpr VarType kVarTypeOf<bool>           = VarType_Bool;
template <>        inline constexpr VarType kVarTypeOf<int>            = VarType_Int;
template <>        inline constexpr VarType kVarTypeOf<float>          = VarType_Float;
template <>        inline constexpr VarType kVarTypeOf<std::u16string> = VarType_WString;
template <>        inline constexpr VarType kVarTypeOf<cv::Mat>        = VarType_Mat;
template <>        inline constexpr VarType kVarTypeOf<InputData>      = VarType_InputData;
template <>        inline constexpr VarType kVarTypeOf<VETensor>       = VarType_Tensor;
template <>        inline constexpr VarType kVarTypeOf<TensorVec>      = VarType_TensorVec;
template <>        inline constexpr VarType kVarTypeOf<FloatVec>       = VarType_FloatVec;
template <>        inline constexpr VarType kVarTypeOf<IntVec>         = VarType_IntVec;
template <>        inline constexpr VarType kVarTypeOf<IntThreeDimVec> = VarType_IntThreeDimVec;
template <>        inline constexpr VarType kVarTypeOf<FloatTwoDimVec> = VarType_FloatTwoDimVec;
template <>        inline constexpr VarType kVarTypeOf<MatVec>         = VarType_MatVec;
// clang-format on

template <class T>
concept Storable = kVarTypeOf<T> != VarType_None;

/// One value of any kind: a member for each, and a tag that says which counts. Copies share pixels, input buffers and
/// tensor data; only texts and vectors are duplicated.
class VarValue {
public:
    VarValue();
    VarValue(const VarValue&);
    VarValue(VarValue&&) noexcept;
    VarValue& operator=(const VarValue&);
    VarValue& operator=(VarValue&&) noexcept;
    ~VarValue();

    template <Storable T>
    VarValue(T value) : VarValue() {
        set(std::move(value));
    }

    VarType getType() const { return m_type; }

    /// Whether no text, matrix or vector holds anything. Single numbers, records and tensors do not count, and neither
    /// does a list of matrices.
    bool isEmpty() const;

    /// The value itself, or null when it is of another kind.
    template <Storable T>
    T* getIf() {
        return m_type == kVarTypeOf<T> ? &std::get<T>(m_members) : nullptr;
    }
    template <Storable T>
    const T* getIf() const {
        return m_type == kVarTypeOf<T> ? &std::get<T>(m_members) : nullptr;
    }

    /// Copies the value. For another kind the answer is false and `out` is untouched.
    template <Storable T>
    bool get(T& out) const {
        const T* value = getIf<T>();
        if (value)
            out = *value;
        return value != nullptr;
    }

    /// Sets the tag and its member, and leaves the other members alone.
    template <Storable T>
    void set(T value) {
        std::get<T>(m_members) = std::move(value);
        m_type = kVarTypeOf<T>;
    }

    bool getBool(bool& out) const { return get(out); }
    bool getInt(int& out) const { return get(out); }
    bool getFloat(float& out) const { return get(out); }
    bool getWString(std::u16string& out) const { return get(out); }
    bool getMat(cv::Mat& out) const { return get(out); }
    bool getInputData(InputData& out) const { return get(out); }
    bool getTensor(VETensor& out) const { return get(out); }
    bool getTensorVec(TensorVec& out) const { return get(out); }
    bool getFloatVec(FloatVec& out) const { return get(out); }
    bool getIntVec(IntVec& out) const { return get(out); }
    bool getIntThreeDimVec(IntThreeDimVec& out) const { return get(out); }
    bool getFloatTwoDimVec(FloatTwoDimVec& out) const { return get(out); }
    bool getMatVec(MatVec& out) const { return get(out); }

    void setBool(bool value) { set(value); }
    void setFloat(float value) { set(value); }
    void setWString(std::u16string value) { set(std::move(value)); }
    void setMat(cv::Mat value) { set(std::move(value)); }
    void setInputData(InputData value) { set(std::move(value)); }
    void setTensor(VETensor value) { set(std::move(value)); }
    void setTensorVec(TensorVec value) { set(std::move(value)); }
    void setFloatVec(FloatVec value) { set(std::move(value)); }
    void setIntVec(IntVec value) { set(std::move(value)); }
    void setIntThreeDimVec(IntThreeDimVec value) { set(std::move(value)); }
    void setFloatTwoDimVec(FloatTwoDimVec value) { set(std::move(value)); }

private:
    VarType m_type = VarType_None;
    std::tuple<bool, int, float, InputData, std::u16string, cv::Mat, VETensor, TensorVec, FloatVec, IntVec,
               IntThreeDimVec, FloatTwoDimVec, MatVec>
        m_members;
};

} // namespace lumvara
