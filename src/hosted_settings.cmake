# The settings a release needs: the hosted backend's address and key, never the local
# devstack's. A release configure without them stops here rather than building a program
# that talks to 127.0.0.1.
#
# Also runs on its own: cmake -DTAVISOR_BACKEND_URL=... -DTAVISOR_PUBLISHABLE_KEY=... -P <this file>
set(TAVISOR_DEVSTACK_BACKEND_URL "http://127.0.0.1:54321")
set(TAVISOR_DEVSTACK_PUBLISHABLE_KEY "sb_publishable_devstack0000000000000000000")

function(tavisor_require_hosted_settings)
  set(problems "")
  string(STRIP "${TAVISOR_BACKEND_URL}" url)
  string(STRIP "${TAVISOR_PUBLISHABLE_KEY}" key)
  if(url STREQUAL "" OR url STREQUAL TAVISOR_DEVSTACK_BACKEND_URL)
    list(APPEND problems "TAVISOR_BACKEND_URL is not set to the hosted backend")
  elseif(NOT url MATCHES "^https://[^/?#@]+")
    list(APPEND problems "TAVISOR_BACKEND_URL must be an https:// address")
  elseif(url MATCHES "^https://(127\\.|localhost|\\[::1\\])")
    list(APPEND problems "TAVISOR_BACKEND_URL points at this machine")
  endif()
  if(key STREQUAL "" OR key STREQUAL TAVISOR_DEVSTACK_PUBLISHABLE_KEY)
    list(APPEND problems "TAVISOR_PUBLISHABLE_KEY is not set to the hosted backend's key")
  endif()
  if(problems)
    list(JOIN problems "; " text)
    message(FATAL_ERROR "A release needs the hosted services: ${text}. Pass them as cache "
                        "variables, e.g. cmake --preset release -DTAVISOR_BACKEND_URL=https://... "
                        "-DTAVISOR_PUBLISHABLE_KEY=...")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  tavisor_require_hosted_settings()
endif()
