/*
 * Gives each caller VELMORA_VENDOR_ORIGIN as a string of its own.
 */
#include "http/HttpClient.h"

namespace velmora::http {

std::string VendorOrigin() { return VELMORA_VENDOR_ORIGIN; }

}  // namespace velmora::http
