// Looking into every block a test program frees, before its memory goes
// back to the heap: the wipe tests search them for credentials. Linking
// this replaces the program's global allocation functions, so a test that
// uses it is a program of its own.
#pragma once

#include <cstddef>

namespace kbo::test {

// Called with each block freed through operator delete and its usable
// size, from the freeing thread; null for none.
using FreedBlockInspector = void (*)(const void* block, std::size_t usable);
void InspectFreedBlocks(FreedBlockInspector inspector);

}  // namespace kbo::test
