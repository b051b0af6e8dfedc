/*
 * Returns its caller's return address; noinline keeps that address the caller's own.
 */
#include "exceptions.h"

namespace vantorel {

__attribute__((noinline)) std::uintptr_t CallerAddress() {
    return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

}  // namespace vantorel
