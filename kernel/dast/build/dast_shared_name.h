#pragma once
// The faces' guard on a shared-memory name a caller gives for a base's instant extension: the
// name may not climb with "..", and when the base has an access directory it must lie inside
// it (a relative name counts from the working directory, as the kernel opens it). The kernel
// opens whatever name it is given.
//
//   if (const char* why = dast_shared_name_refusal(base->get_access_dir(), name))
//     ...refuse the call, naming `why` and the name...

// Nullptr when `name` may be used, else the reason, a text of static storage ending in ":".
const char* dast_shared_name_refusal(const char* access_dir, const char* name);
