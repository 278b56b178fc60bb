// Codec libraries that most runs never need (libtiff, libpng, giflib) are
// opened when their format is first read or written rather than at the
// process start, so that a process converting a BMP neither maps them nor
// binds their symbols. Each such codec calls the library through a table of entries
// made with these helpers.
#pragma once
#include <dlfcn.h>

namespace velmrn {

// The library `soname`, opened on the first call; nullptr when it cannot be.
// `binding` RTLD_LAZY leaves the library's own calls into its dependencies
// to be bound when first made, as for a library the program lists.
inline void* open_on_demand(const char* soname, int binding = RTLD_NOW) { return dlopen(soname, binding | RTLD_LOCAL); }

// Entry `name` of `library` into *slot; false when it is missing.
template <class F>
bool take_entry(void* library, const char* name, F* slot) {
    *slot = reinterpret_cast<F>(dlsym(library, name));
    return *slot != nullptr;
}

}  // namespace velmrn

// Declares the field `name` of an entry table with the type of the
// library's own declaration of it.
#define VELMRN_ENTRY_FIELD(name) decltype(&::name) name = nullptr;
// Takes the field `name` of the table `table` from the library `lib`; `ok`
// turns false at the first missing entry.
#define VELMRN_TAKE_ENTRY(name) ok = ok && ::velmrn::take_entry(lib, #name, &table.name);
