// Any file an older release left in the folder of unknown SAT/MFE sales,
// carried into the ledger and read back as the next sale of that device
// reads it: never a crash, and a record is taken only whole (its device, a
// session the vendor can get, its sale, a cancellation's key of letters and
// digits only).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "fuzz_suporte.h"
#include "ledger/livro_numeros.h"
#include "transmission/biblioteca_sat.h"
#include "transmission/venda_incerta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string pasta = pastaVendasIncertas();
    removeRecursivo(pasta);
    mkdir(pasta.c_str(), 0700);
    const std::string arquivo = pasta + "SAT_11222333000181_2_000001_1_0.xml";
    FILE* f = fopen(arquivo.c_str(), "wb");
    EXIGE(f);
    if (tamanho) fwrite(dados, 1, tamanho, f);
    fclose(f);
    for (const VendaIncerta& v : vendasIncertas("SAT", "11222333000181", 2)) {
        EXIGE(v.dispositivo == "SAT");
        EXIGE(v.sessao >= 0 && v.sessao < BibliotecaDispositivo::MODULO_SESSAO);
        EXIGE(v.id > 0);
        EXIGE(!v.dados.empty());
        EXIGE(v.chave.size() <= 64 && v.chave.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") == std::string::npos);
    }
    // Every row (of another device or company too) goes before the next input.
    std::vector<LinhaLivro> linhas;
    EXIGE(livroListaTipo(LIVRO_CFE, &linhas));
    for (const LinhaLivro& l : linhas) EXIGE(livroApaga(l.id, l.dono));
    removeRecursivo(pasta);
    return 0;
}
