# Bundle information: the build's configuration keys, baked into an Info.json file that the app
# reads at start. The placeholders keep a plain build local-only; a release build passes the real
# values with -D.
#
# The values are written exactly as given: nothing inside them is expanded (a key may well hold
# "${" or "@"), and JSON escaping keeps quotes, backslashes and control characters intact.

set(SUPABASE_URL "CHANGE-ME" CACHE STRING "Backend base address")
set(SUPABASE_PUBLISHABLE_KEY "CHANGE-ME" CACHE STRING "Backend publishable client key")
set(WEB_LOGIN_URL "" CACHE STRING "Web portal login address (empty: built-in)")

# orbenu_json_string(<out-var> <text>): <text> as a JSON string literal, quotes included.
function(orbenu_json_string out text)
  # Backslashes first, so that the escapes added below are not escaped again.
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(hex_digits 0 1 2 3 4 5 6 7 8 9 a b c d e f)
  # CMake strings cannot hold NUL; every other control character needs an escape in JSON.
  foreach(code RANGE 1 31)
    string(ASCII ${code} character)
    math(EXPR high "${code} / 16")
    math(EXPR low "${code} % 16")
    list(GET hex_digits ${high} high_digit)
    list(GET hex_digits ${low} low_digit)
    string(REPLACE "${character}" "\\u00${high_digit}${low_digit}" text "${text}")
  endforeach()
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# orbenu_write_bundle_info(<file>): writes SUPABASE_URL, SUPABASE_PUBLISHABLE_KEY and
# WEB_LOGIN_URL (each only when not empty) and the project's version as a JSON object. The file
# is replaced only when its content changes, so a new configure run does not touch it.
function(orbenu_write_bundle_info file)
  set(members "")
  foreach(key SUPABASE_URL SUPABASE_PUBLISHABLE_KEY WEB_LOGIN_URL)
    string(LENGTH "${${key}}" length)
    if(length GREATER 0)
      orbenu_json_string(value "${${key}}")
      string(APPEND members "  \"${key}\": ${value},\n")
    endif()
  endforeach()
  orbenu_json_string(version "${PROJECT_VERSION}")
  string(APPEND members "  \"CFBundleShortVersionString\": ${version}\n")
  file(WRITE "${file}.new" "{\n${members}}\n")
  file(COPY_FILE "${file}.new" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${file}.new")
endfunction()
