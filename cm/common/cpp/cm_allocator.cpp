// The two members of the CM string's allocator that the client API emits: its constructor and destructor.
#include "cm_allocator.h"

namespace torvo {

template class allocator<char, stl_module_id>;

}  // namespace torvo
