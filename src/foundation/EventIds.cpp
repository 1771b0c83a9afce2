/*
 * Expands EventIds.def into one constant table holding each id with its name, the kind it carries
 * and its class name as text. find searches the table by halves, name builds on find, and all
 * hands out the whole array.
 */
#include "EventIds.h"

#include <algorithm>
#include <iterator>

namespace eventids {
namespace {

#define ORV_CLASSNAME_Payload(cls) #cls
#define ORV_CLASSNAME_Hook(cls) #cls
#define ORV_CLASSNAME_ConnectionPayload(cls) #cls
#define ORV_CLASSNAME_KVMPayload(cls) #cls
#define ORV_CLASSNAME_WindowPayload(cls) #cls
#define ORV_CLASSNAME_WindowHook(cls) #cls
// Kinds without a payload or hook give an empty string, so payloadClass is never null.
#define ORV_CLASSNAME_None(cls) ""
#define ORV_CLASSNAME_String(cls) ""
#define ORV_CLASSNAME_ExtraLong(cls) ""
#define ORV_CLASSNAME_Object(cls) ""

constexpr Info table[] = {
// A payload or hook defined above foundation travels like any other.
#define ORV_CARRIES_None None
#define ORV_CARRIES_Payload Payload
#define ORV_CARRIES_Hook Hook
#define ORV_CARRIES_String String
#define ORV_CARRIES_ExtraLong ExtraLong
#define ORV_CARRIES_Object Object
#define ORV_CARRIES_ConnectionPayload Payload
#define ORV_CARRIES_KVMPayload Payload
#define ORV_CARRIES_WindowPayload Payload
#define ORV_CARRIES_WindowHook Hook
#define ORV_CARRIES(kind) ORV_CARRIES_##kind
#define X(id, name, kind, cls) {id, #name, EventCarries::ORV_CARRIES(kind), ORV_CLASSNAME_##kind(cls)},
#include "EventIds.def"
#undef X
};

// The binary search in find relies on this order, so a misplaced row stops the build.
static_assert(std::is_sorted(std::begin(table), std::end(table),
                             [](const Info& a, const Info& b) { return a.id < b.id; }),
              "event ids must be listed in numeric order");

}  // namespace

const Info* all(std::size_t* count) {
    *count = std::size(table);
    return table;
}

const Info* find(int id) {
    auto it = std::lower_bound(std::begin(table), std::end(table), id,
                               [](const Info& info, int v) { return info.id < v; });
    // lower_bound stops at the first id not below the one sought: with rows 5 and 9, a search for
    // 7 lands on 9, hence the equality test.
    return (it != std::end(table) && it->id == id) ? it : nullptr;
}

const char* name(int id) {
    const Info* info = find(id);
    return info ? info->name : "unknown";
}

}  // namespace eventids
