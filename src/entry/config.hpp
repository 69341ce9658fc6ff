// The service settings, fixed when the program is built (CMake cache variables
// FERRY_SUPABASE_URL, FERRY_SUPABASE_KEY, FERRY_SITE_URL); nothing overrides them at run time.
#pragma once

namespace ferry::Config {

extern const char* const supabaseURL;  // backend project: /auth/v1/ and /rest/v1/ beneath it
extern const char* const supabaseKey;  // the project's publishable API key
extern const char* const siteURL;      // web site: upload and live interfaces

}  // namespace ferry::Config
