// Installs what the virtual machine lends the language layer, the built-in
// variables, the data built-ins' callbacks and the built-in name lookup; the
// runner does at "VM Init", after VM_Init.
#pragma once

void VM_InstallServices();
// Takes them back (the other services of those layers stay as they are).
void VM_RemoveServices();
