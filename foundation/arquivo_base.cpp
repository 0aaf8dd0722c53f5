/*
 * Lets outside text name a file to read by comparing resolved paths, not the text as given; what
 * passes is read by pega_dados_arquivo.
 */
#include "foundation/arquivo_base.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "foundation/arquivos.h"
#include "foundation/log.h"

char* le_arquivo_diretorio_base(const char* caminho, int* tamanho) {
    if (tamanho) *tamanho = 0;
    const char* base = diretorio_base_padrao();
    if (!caminho || !base) return nullptr;
    char* traduzido = caminho_traduzido(caminho);
    if (!traduzido) return nullptr;
    char real[PATH_MAX];
    char realBase[PATH_MAX];
    bool ok = realpath(traduzido, real) && realpath(base, realBase);
    free(traduzido);
    if (ok) {
        std::string prefixo = realBase;
        // Without the final '/', a base of /a/b would also accept /a/bc/x. realpath drops that
        // separator, except for the root itself.
        if (prefixo.empty() || prefixo.back() != '/') prefixo += '/';
        struct stat st;
        ok = strncmp(real, prefixo.c_str(), prefixo.size()) == 0 && stat(real, &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!ok) {
        Logger.loga(Log::APP, Log::ERRO, 1, "le_arquivo_diretorio_base: arquivo recusado (fora do diretorio base ou inexistente)");
        return nullptr;
    }
    return pega_dados_arquivo(real, tamanho, true);
}
