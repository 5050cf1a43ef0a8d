# Build settings compiled into the application library. The default preset points at
# the local devstack; the release preset must be given the hosted addresses.
include(${CMAKE_CURRENT_LIST_DIR}/hosted_settings.cmake)
option(TAVISOR_REQUIRE_HOSTED "Fail the configure unless the hosted services are given" OFF)
if(TAVISOR_REQUIRE_HOSTED)
  # No devstack fallback: an unset setting stays empty and is refused below.
  set(TAVISOR_BACKEND_URL "" CACHE STRING "Backend (Supabase) project URL")
  set(TAVISOR_PUBLISHABLE_KEY "" CACHE STRING "Backend publishable key")
  tavisor_require_hosted_settings()
else()
  set(TAVISOR_BACKEND_URL "${TAVISOR_DEVSTACK_BACKEND_URL}" CACHE STRING
      "Backend (Supabase) project URL")
  set(TAVISOR_PUBLISHABLE_KEY "${TAVISOR_DEVSTACK_PUBLISHABLE_KEY}" CACHE STRING
      "Backend publishable key")
endif()
set(TAVISOR_CRASH_DSN "" CACHE STRING "Crash-reporting DSN; empty leaves crash reporting off")
set(TAVISOR_UPDATE_FEED_HOST "" CACHE STRING "Host serving /appcast.xml; empty disables update checks")
set(TAVISOR_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/core/app_config_values.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/core/app_config_values.h @ONLY)
target_include_directories(tavisor_app_core PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
