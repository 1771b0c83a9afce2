#pragma once
// The ids of the thread-event bus, generated from EventIds.def.

#include <cstddef>
#include <type_traits>

#include "TreeHooks.h"

enum class EventId : int {
#define X(id, name, kind, cls) name = id,
#include "EventIds.def"
#undef X
};

// What an id carries besides its number.
enum class EventCarries { None, Payload, Hook, String, ExtraLong, Object };

// Payload classes are declared here so that the trait below can name them;
// their definitions live in Payloads.h, or for the kinds named after a
// subsystem in that subsystem (EventIds.def says where).
#define ORV_DECLARE_None(cls)
#define ORV_DECLARE_String(cls)
#define ORV_DECLARE_ExtraLong(cls)
#define ORV_DECLARE_Object(cls)
#define ORV_DECLARE_Hook(cls)
#define ORV_DECLARE_Payload(cls) class cls;
#define ORV_DECLARE_ConnectionPayload(cls) class cls;
#define ORV_DECLARE_KVMPayload(cls) class cls;
#define ORV_DECLARE_WindowPayload(cls) class cls;
#define ORV_DECLARE_WindowHook(cls) class cls;
#define X(id, name, kind, cls) ORV_DECLARE_##kind(cls)
#include "EventIds.def"
#undef X
#undef ORV_DECLARE_None
#undef ORV_DECLARE_String
#undef ORV_DECLARE_ExtraLong
#undef ORV_DECLARE_Object
#undef ORV_DECLARE_Hook
#undef ORV_DECLARE_Payload
#undef ORV_DECLARE_ConnectionPayload
#undef ORV_DECLARE_KVMPayload
#undef ORV_DECLARE_WindowPayload
#undef ORV_DECLARE_WindowHook

// PayloadOf<EventId::X>::type is the one class the id carries (void when none).
template <EventId Id> struct PayloadOf { using type = void; };
#define X(id, name, kind, cls) \
    template <> struct PayloadOf<EventId::name> { using type = cls; };
#include "EventIds.def"
#undef X

namespace eventids {

struct Info {
    int id;
    const char* name;
    EventCarries carries;
    const char* payloadClass;  // "" when the id carries no payload or hook
};

// Every id in numeric order.
const Info* all(std::size_t* count);
// nullptr for a number that is not an id.
const Info* find(int id);
// The enumerator's name, or "unknown" for a number that is not an id.
const char* name(int id);
inline const char* name(EventId id) { return name(static_cast<int>(id)); }

}  // namespace eventids
