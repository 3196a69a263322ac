# Settings of every target in the project.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_COMPILE_WARNING_AS_ERROR ${LUMVARA_WARNINGS_AS_ERRORS})

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wfloat-conversion)

# Sizes and coordinates are truncated from products, so a fused multiply-add could move them by a pixel.
add_compile_options(-ffp-contract=off)

if(LUMVARA_SANITIZERS)
    add_compile_options(-fsanitize=${LUMVARA_SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${LUMVARA_SANITIZERS})
endif()
