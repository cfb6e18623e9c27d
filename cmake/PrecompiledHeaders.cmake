# orbenu_precompile_headers(<target> [GTEST] [QT] [HEADERS <header>...])
# Parses the headers nearly every file of the target includes once per target instead of once
# per file: the standard library's common headers and nlohmann/json (which the core's coding
# brings everywhere), with GTEST Google Test and with QT the Qt Quick and QML headers. Parsing
# those took most of the compile time of a test file (about 3 s for Google Test, 3.5 s for the
# JSON library and 5.5 s for Qt Quick, per file and build).
function(orbenu_precompile_headers target)
  cmake_parse_arguments(PCH "GTEST;QT" "" "HEADERS" ${ARGN})
  set(headers <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <string>
    <string_view> <thread> <vector> <nlohmann/json.hpp>)
  if(PCH_GTEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  if(PCH_QT)
    list(APPEND headers <QObject> <QString> <QVariant> <QQmlEngine> <QQuickItem> <QQuickWindow>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers} ${PCH_HEADERS})
endfunction()
