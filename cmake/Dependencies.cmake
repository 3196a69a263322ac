# The four libraries that lumvara links to, each as a target deps::<name>.

set(LUMVARA_DEPS_DIR ${PROJECT_SOURCE_DIR}/.deps CACHE PATH "Where scripts/setup.sh unpacks what it fetches")
set(LUMVARA_TFLITE_ROOT ${LUMVARA_DEPS_DIR}/tflite CACHE PATH
    "A build of the TensorFlow Lite C library: include/ and lib/libtensorflowlite_c.so")

# Makes deps::<name> from a header and the libraries that go with it.
function(lumvara_find_dependency name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEADER;ROOT" "HEADER_SUFFIXES;LIBRARIES")
    find_path(LUMVARA_${name}_INCLUDE_DIR ${arg_HEADER} HINTS ${arg_ROOT} PATH_SUFFIXES ${arg_HEADER_SUFFIXES} REQUIRED)
    add_library(deps::${name} INTERFACE IMPORTED)
    target_include_directories(deps::${name} INTERFACE ${LUMVARA_${name}_INCLUDE_DIR})
    foreach(library IN LISTS arg_LIBRARIES)
        find_library(LUMVARA_${library}_LIBRARY ${library} HINTS ${arg_ROOT} PATH_SUFFIXES lib REQUIRED)
        target_link_libraries(deps::${name} INTERFACE ${LUMVARA_${library}_LIBRARY})
    endforeach()
endfunction()

find_package(Threads REQUIRED)

# Debian ships OpenCV's CMake package only with the whole of OpenCV.
find_package(OpenCV 4 QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND)
    add_library(deps::opencv INTERFACE IMPORTED)
    target_link_libraries(deps::opencv INTERFACE opencv_core opencv_imgproc)
else()
    lumvara_find_dependency(opencv HEADER opencv2/imgproc.hpp HEADER_SUFFIXES opencv4
                            LIBRARIES opencv_imgproc opencv_core)
endif()

lumvara_find_dependency(jsoncpp HEADER json/json.h HEADER_SUFFIXES jsoncpp LIBRARIES jsoncpp)
lumvara_find_dependency(clipper HEADER clipper.hpp HEADER_SUFFIXES polyclipping LIBRARIES polyclipping)
lumvara_find_dependency(tflite HEADER tensorflow/lite/c/c_api.h HEADER_SUFFIXES include ROOT ${LUMVARA_TFLITE_ROOT}
                        LIBRARIES tensorflowlite_c)
