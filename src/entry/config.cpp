/*
 * Turns three build-time macros into constants; an undefined one stops compilation.
 */
#include "entry/config.hpp"

namespace ferry::Config {

const char* const supabaseURL = FERRY_SUPABASE_URL;
const char* const supabaseKey = FERRY_SUPABASE_KEY;
const char* const siteURL = FERRY_SITE_URL;

}  // namespace ferry::Config
