// Any file kept for an RPS whose outcome was unknown, read back as a query
// answered "never received" reads it: never a crash, and only an RPS of that
// query's issuer, environment, series and number is taken, as a pending copy.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ambiente_teste.h"
#include "documents/documento_geral.h"
#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"
#include "service/rps_incerto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    static const char* const CONSULTA =
        "<Consulta><ModeloDocumento>NFSe</ModeloDocumento><Versao>1.00</Versao><tpAmb>2</tpAmb>"
        "<CnpjEmissor>11222333000181</CnpjEmissor><NumeroInicial>41</NumeroInicial><NumeroFinal>41</NumeroFinal>"
        "<Serie>7</Serie></Consulta>";
    DocumentoXML consulta(CONSULTA);
    const std::string nome = nomeRPSIncerto(&consulta);
    EXIGE(!nome.empty());
    const std::string pasta = pastaRPSIncertos();
    removeRecursivo(pasta);
    mkdir(pasta.c_str(), 0700);
    FILE* f = fopen((pasta + nome).c_str(), "wb");
    EXIGE(f);
    if (tamanho) fwrite(dados, 1, tamanho, f);
    fclose(f);
    std::unique_ptr<DocumentoGeral> rps(leRPSIncerto(nome));
    if (rps) {
        EXIGE(rps->tipo() == DOC_NFSE);
        EXIGE(rps->estaPendente());
        DocumentoXML* x = rps->docXML();
        EXIGE(x);
        char* cnpj = x->xpath("//Prestador/CNPJ_prest");
        EXIGE(cnpj && strcmp(cnpj, "11222333000181") == 0);
    }
    removeRecursivo(pasta);
    return 0;
}
