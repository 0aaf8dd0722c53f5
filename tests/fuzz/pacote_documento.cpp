// The emission packet's request text as the "documento" handler reads it:
// the DadosItem pieces, the base64 parameters and the user-parameter reader.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "foundation/digitos.h"
#include "service/documento_generico.h"
#include "service/pacote_documento_envio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto((const char*)dados, tamanho);
    DadosItem item;
    if (!leDadosItem(texto.c_str(), item)) return 0;
    DocumentoGenerico doc;
    if (item.temParametros) doc.carregaParametrosUsuario(&item.parametros[0]);
    if (item.temParametros64) {
        unsigned char* p = decode_base64(&item.parametros64[0], nullptr);
        if (p) doc.carregaParametrosUsuario((char*)p);
        free(p);
    }
    // What the packet writes, the handler reads back whole.
    if (item.temDocumento) {
        DadosItem volta;
        std::string escrito = montaDadosItem(item.documento.c_str(), nullptr);
        if (!leDadosItem(escrito.c_str(), volta) || volta.documento != item.documento) abort();
    }
    return 0;
}
