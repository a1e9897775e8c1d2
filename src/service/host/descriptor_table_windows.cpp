// A worker's descriptor table of its own on Windows: none, since handles belong to the process.

#include "service/host/host.hpp"

namespace service::host {

// Handles belong to the whole process on Windows; there is no table a thread could own.
void own_descriptor_table() {}

void close_own_descriptor_table() {}

}  // namespace service::host
