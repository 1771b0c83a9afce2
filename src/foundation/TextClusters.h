#pragma once
// What the text layout shapes together with the character before it, never
// apart: combining marks, and the joiners that glue clusters together as
// marks do. A run of them is one cluster, which costs the layout ever more
// the longer it grows, and which no line may be broken inside.

namespace textclusters {

bool joinsThePrevious(char32_t c);

}  // namespace textclusters
