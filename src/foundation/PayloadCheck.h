// Compile-time checks that the classes the id table (EventIds.def) names are
// values the bus can carry. The table names every class, but each is defined
// by its own subsystem, so each subsystem checks its own kind: a source file
// includes the classes, defines ORV_CHECK_<kind>(cls) as ORV_CHECK_PAYLOAD(cls)
// (or ORV_CHECK_HOOK) for the kinds it defines, and then includes this file,
// once. The kinds it leaves undefined are checked elsewhere.

#include <wx/object.h>

#include <type_traits>

#include "EventIds.h"

namespace payloadcheck {

template <class T>
constexpr bool isPayload = std::is_base_of_v<wxObject, T> && std::is_default_constructible_v<T> &&
                           std::is_copy_constructible_v<T> && std::is_copy_assignable_v<T>;

template <class T>
constexpr bool isHook = std::is_copy_constructible_v<T> && std::is_default_constructible_v<T>;

}  // namespace payloadcheck

#define ORV_CHECK_PAYLOAD(cls) \
    static_assert(payloadcheck::isPayload<cls>, #cls " must be a copyable wxObject value");
#define ORV_CHECK_HOOK(cls) static_assert(payloadcheck::isHook<cls>, #cls " must be a copyable function object");

#ifndef ORV_CHECK_Payload
#define ORV_CHECK_Payload(cls)
#endif
#ifndef ORV_CHECK_Hook
#define ORV_CHECK_Hook(cls)
#endif
#ifndef ORV_CHECK_ConnectionPayload
#define ORV_CHECK_ConnectionPayload(cls)
#endif
#ifndef ORV_CHECK_KVMPayload
#define ORV_CHECK_KVMPayload(cls)
#endif
#ifndef ORV_CHECK_WindowPayload
#define ORV_CHECK_WindowPayload(cls)
#endif
#ifndef ORV_CHECK_WindowHook
#define ORV_CHECK_WindowHook(cls)
#endif
#define ORV_CHECK_None(cls)
#define ORV_CHECK_String(cls)
#define ORV_CHECK_ExtraLong(cls)
#define ORV_CHECK_Object(cls)

#define X(id, name, kind, cls) ORV_CHECK_##kind(cls)
#include "EventIds.def"
#undef X
