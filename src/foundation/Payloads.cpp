// Compile-time checks that every class the id table names is a complete,
// copyable value the bus can carry.

#include "Payloads.h"

#include <type_traits>

namespace {

template <class T>
constexpr bool isPayload = std::is_base_of_v<wxObject, T> && std::is_default_constructible_v<T> &&
                           std::is_copy_constructible_v<T> && std::is_copy_assignable_v<T>;

template <class T>
constexpr bool isHook = std::is_copy_constructible_v<T> && std::is_default_constructible_v<T>;

#define ORV_CHECK_None(cls)
#define ORV_CHECK_String(cls)
#define ORV_CHECK_ExtraLong(cls)
#define ORV_CHECK_Object(cls)
#define ORV_CHECK_WindowPayload(cls)
#define ORV_CHECK_WindowHook(cls)
#define ORV_CHECK_Hook(cls) static_assert(isHook<cls>, #cls " must be a copyable function object");
#define ORV_CHECK_Payload(cls) static_assert(isPayload<cls>, #cls " must be a copyable wxObject value");
#define X(id, name, kind, cls) ORV_CHECK_##kind(cls)
#include "EventIds.def"
#undef X

}  // namespace
