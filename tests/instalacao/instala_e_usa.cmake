# Installs the build into a temporary prefix, builds a small C host against
# it with pkg-config and with the CMake package, and runs both.
# -D: BINARIO (the build), TRABALHO (a scratch folder), FONTES (this folder),
# LIBDIR, INCLUDEDIR, CC, CXX, PKG_CONFIG, GERADOR, SANITIZACAO (flags, may be
# empty), LIGA_COMO_CXX (ON when the host must be linked by CXX).

function(executa descricao)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE saida ERROR_VARIABLE erro)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${descricao} falhou (${rc}):\n${saida}\n${erro}")
  endif()
  set(SAIDA "${saida}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${TRABALHO}")
file(MAKE_DIRECTORY "${TRABALHO}")
set(prefixo "${TRABALHO}/prefixo")
set(libdir "${prefixo}/${LIBDIR}")

executa("cmake --install" "${CMAKE_COMMAND}" --install "${BINARIO}" --prefix "${prefixo}")

# Debian's layout: the real file, the SONAME link, the unversioned link.
foreach(arquivo
    "${libdir}/libKovrenaFramework.so.1.49.3" "${libdir}/libKovrenaFramework.so.1" "${libdir}/libKovrenaFramework.so"
    "${prefixo}/${INCLUDEDIR}/KovrenaFramework.h" "${libdir}/pkgconfig/kovrena-framework.pc"
    "${libdir}/cmake/KovrenaFramework/KovrenaFrameworkConfig.cmake"
    "${libdir}/cmake/KovrenaFramework/KovrenaFrameworkConfigVersion.cmake")
  if(NOT EXISTS "${arquivo}")
    message(FATAL_ERROR "nao instalado: ${arquivo}")
  endif()
endforeach()
foreach(link libKovrenaFramework.so.1 libKovrenaFramework.so)
  if(NOT IS_SYMLINK "${libdir}/${link}")
    message(FATAL_ERROR "${link} deveria ser um link")
  endif()
endforeach()
executa("readelf" readelf -d "${libdir}/libKovrenaFramework.so.1.49.3")
if(NOT SAIDA MATCHES "\\(SONAME\\)[^\n]*\\[libKovrenaFramework\\.so\\.1\\]")
  message(FATAL_ERROR "SONAME esperado libKovrenaFramework.so.1:\n${SAIDA}")
endif()

separate_arguments(sanitizacao UNIX_COMMAND "${SANITIZACAO}")
if(LIGA_COMO_CXX)
  set(ligador "${CXX}")
else()
  set(ligador "${CC}")
endif()

# Ran with the installed library only (no build tree on the search path).
function(roda_hospedeiro programa)
  executa("${programa}" "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${libdir}" "${programa}")
  if(NOT SAIDA STREQUAL "14903 14903\n")
    message(FATAL_ERROR "${programa} respondeu: ${SAIDA}")
  endif()
endfunction()

# pkg-config, as a host's Makefile would use it.
# Compile and link flags apart: clang refuses link inputs on a -c line.
foreach(parte cflags libs)
  executa("pkg-config --${parte}" "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${libdir}/pkgconfig"
          "${PKG_CONFIG}" --${parte} kovrena-framework)
  string(STRIP "${SAIDA}" opcoes_${parte})
  separate_arguments(opcoes_${parte} UNIX_COMMAND "${opcoes_${parte}}")
endforeach()
executa("pkg-config --modversion" "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${libdir}/pkgconfig"
        "${PKG_CONFIG}" --modversion kovrena-framework)
if(NOT SAIDA STREQUAL "1.49.3\n")
  message(FATAL_ERROR "versao no pkg-config: ${SAIDA}")
endif()
executa("compilar com pkg-config" "${CC}" ${sanitizacao} -Wall -Wextra -Wwrite-strings -Werror
        -c "${FONTES}/hospedeiro.c" -o "${TRABALHO}/hospedeiro.o" ${opcoes_cflags})
executa("ligar com pkg-config" "${ligador}" ${sanitizacao} "${TRABALHO}/hospedeiro.o" -o "${TRABALHO}/hospedeiro_pc"
        ${opcoes_libs})
roda_hospedeiro("${TRABALHO}/hospedeiro_pc")

# The CMake package.
executa("configurar o hospedeiro CMake" "${CMAKE_COMMAND}" -S "${FONTES}/hospedeiro_cmake" -B "${TRABALHO}/cmake"
        -G "${GERADOR}" "-DCMAKE_PREFIX_PATH=${prefixo}" "-DCMAKE_C_COMPILER=${CC}" "-DCMAKE_CXX_COMPILER=${CXX}"
        "-DCMAKE_C_FLAGS=${SANITIZACAO} -Wall -Wextra -Wwrite-strings -Werror"
        "-DCMAKE_EXE_LINKER_FLAGS=${SANITIZACAO}" "-DFONTE_HOSPEDEIRO=${FONTES}/hospedeiro.c"
        "-DLIGA_COMO_CXX=${LIGA_COMO_CXX}")
executa("compilar o hospedeiro CMake" "${CMAKE_COMMAND}" --build "${TRABALHO}/cmake")
roda_hospedeiro("${TRABALHO}/cmake/hospedeiro")
