#include <string.h>

#include <string>

#include "config/estado.h"
#include "printing/imprime_documento.h"
#include "printing/impressora.h"

char* estado::ImpressoraPadrao(ImprimeDocumento* impressao) {
    Impressora* p = impressao ? impressao->buscaImpressora(nullptr) : nullptr;
    if (!p) return nullptr;
    std::string c = p->configuracaoAtual();
    return strdup(c.c_str());
}
