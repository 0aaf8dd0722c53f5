// Any text kept for an RPS whose outcome was unknown (its ledger row, or the
// file an older release left), read back as a query answered "never
// received" reads it: never a crash, and only an RPS of that query's issuer,
// environment, series and number is taken, as a pending copy. The same text
// as the receipt answering that query names the RPS only when it says its
// number.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "documents/documento_geral.h"
#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "service/rps_incerto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    static const char* const CONSULTA =
        "<Consulta><ModeloDocumento>NFSe</ModeloDocumento><Versao>1.00</Versao><tpAmb>2</tpAmb>"
        "<CnpjEmissor>11222333000181</CnpjEmissor><NumeroInicial>41</NumeroInicial><NumeroFinal>41</NumeroFinal>"
        "<Serie>7</Serie></Consulta>";
    DocumentoXML consulta(CONSULTA);
    const std::string nome = nomeRPSIncerto(&consulta);
    EXIGE(!nome.empty());
    // Half the inputs as a row, half as the file an older release kept for
    // that query's RPS (carried into the ledger only when it holds it).
    const std::string pasta = pastaRPSIncertos();
    removeRecursivo(pasta);
    const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
    if (tamanho % 2) {
        guardaRPSIncerto(nome, texto.c_str());
    } else {
        mkdir(pasta.c_str(), 0700);
        static const std::string antigo = [] {
            char* h = hashConteudoPendente("11222333000181\n2\n7\n41");
            std::string r = "RPS_";
            for (const char* p = h; p && *p && *p != '='; p++) r += *p == '+' ? '-' : *p == '/' ? '_' : *p;
            free(h);
            return r + ".xml";
        }();
        FILE* f = fopen((pasta + antigo).c_str(), "wb");
        EXIGE(f);
        if (tamanho) fwrite(dados, 1, tamanho, f);
        fclose(f);
    }
    const ReciboConsultaRPS recibo = reciboDaConsultaRPS(&consulta, texto.c_str());
    if (recibo == RECIBO_RPS_NOMEIA) EXIGE(texto.find("41") != std::string::npos);
    std::unique_ptr<DocumentoGeral> rps(leRPSIncerto(nome));
    if (rps) {
        EXIGE(rps->tipo() == DOC_NFSE);
        EXIGE(rps->estaPendente());
        DocumentoXML* x = rps->docXML();
        EXIGE(x);
        char* cnpj = x->xpath("//Prestador/CNPJ_prest");
        EXIGE(cnpj && strcmp(cnpj, "11222333000181") == 0);
    }
    apagaRPSIncerto(nome);
    std::vector<LinhaLivro> linhas;
    EXIGE(livroListaTipo(LIVRO_NFSE, &linhas));
    for (const LinhaLivro& l : linhas) EXIGE(livroApaga(l.id, l.dono));
    removeRecursivo(pasta);
    return 0;
}
