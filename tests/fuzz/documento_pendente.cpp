// Stored pending-document files read back: the split into document and
// parameters, and the file name the store derives from a document name.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ledger/gravacao_pendente.h"

namespace {

void confere(bool condicao) {
    if (!condicao) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto(reinterpret_cast<const char*>(dados), tamanho);
    texto = texto.c_str();   // files are read up to their first NUL

    // Any file: the split never fails, and what it returns lies inside it.
    char* doc = nullptr;
    char* par = nullptr;
    int r = separaDocumentoPendente(texto.c_str(), &doc, &par);
    confere(r == 0 || r == 1);
    confere(doc != nullptr && strlen(doc) <= texto.size());
    confere(texto.find(doc) != std::string::npos);
    if (par) confere(texto.find(par) != std::string::npos);
    if (r == 0) confere(par == nullptr && texto == doc);
    free(doc);
    free(par);

    // A file the store wrote comes back as it went in.
    size_t meio = texto.find('\x01');
    std::string d = texto.substr(0, meio);
    std::string p = meio == std::string::npos ? std::string() : texto.substr(meio + 1);
    if (d.find("</Documento><Parametros>") == std::string::npos && p.find("</Parametros>") == std::string::npos &&
        p.find("</Documento><Parametros>") == std::string::npos) {
        std::string arquivo = "<Documento>" + d + "</Documento><Parametros>" + p + "</Parametros>";
        confere(separaDocumentoPendente(arquivo.c_str(), &doc, &par) == 1);
        confere(doc && par && d == doc && p == par);
        free(doc);
        free(par);
    }

    // The name: always one plain file name inside the folder.
    std::string nome = nomeArquivoPendente(texto.c_str(), "x", nullptr);
    confere(!nome.empty() && nome.size() <= 128);
    confere(nome.find('/') == std::string::npos && nome != "." && nome != "..");
    confere(nome.find(".cfg") == std::string::npos && nome.find('.') != std::string::npos);
    for (char c : nome) confere(c > ' ' && c < 127);
    return 0;
}
