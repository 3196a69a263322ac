// Which sanitizer the library is built with, for the few places that must tell it what it cannot see.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMVARA_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define LUMVARA_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(LUMVARA_ADDRESS_SANITIZER)
#define LUMVARA_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(LUMVARA_THREAD_SANITIZER)
#define LUMVARA_THREAD_SANITIZER 1
#endif
