// Installs what the virtual machine lends the language layer, the built-in
// variables, the data built-ins' callbacks and the built-in name lookup
// (VM_Init calls it).
#pragma once

void VM_InstallServices();
