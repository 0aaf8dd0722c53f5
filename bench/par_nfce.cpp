// The builder's side of bench/par_nfce.sh: it stays up between rounds and
// answers one line per request read from its input,
//   nfce ITENS VEZES    the NF-e 4.00 input built VEZES times, without the
//                       number commit: "ns_por_build ns_por_verificacao",
//                       the second being the schema step alone on the
//                       built document (part of the first);
//   envio ITENS VEZES   the Envio input converted and built: "ns_por_build";
//   xml ITENS           the built document of "nfce ITENS", on one line;
// and ends at end of input. Anything else gets "erro ...".
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <iostream>
#include <map>
#include <string>

#include "ambiente_bench.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/documento_xml.h"
#include "nfe/nfce.h"

namespace {

long long agoraNs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

// The input's company made the current one, as the host does before
// building.
struct EmpresaAtual {
    EmpresaAtual() {
        snprintf(empresa.CNPJ, sizeof(empresa.CNPJ), "%s", "11222333000181");
        snprintf(empresa.URLQRCODE, sizeof(empresa.URLQRCODE), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
        snprintf(empresa.URLCONSCHAVE, sizeof(empresa.URLCONSCHAVE), "https://www.homologacao.nfce.fazenda.sp.gov.br/c");
        snprintf(empresa.CSCSEFAZ, sizeof(empresa.CSCSEFAZ), "CSC");
        snprintf(empresa.DATA_VIGENCIA_QRV3, sizeof(empresa.DATA_VIGENCIA_QRV3), "21001231");
        empresa.IDTOKENCSCSEFAZ = 1;
    }
    Empresa empresa;
};

// One build; the built document's text when asked.
bool constroi(const std::string& entrada, bool doEnvio, std::string* saida, long long* nsEsquema, int vezesEsquema) {
    NFCe nf(1);
    std::string copia = entrada;
    nf.entradaDados(&copia[0]);
    if (!doEnvio) nf.novoDocumento();
    DocumentoXML* d = nf.documentoNFCe(1);
    if (!d) {
        fprintf(stderr, "build: %d %s\n", nf.codigoErro(), nf.mensagemErro());
        return false;
    }
    if (saida) *saida = d->dados();
    if (nsEsquema) {
        std::string erro;
        long long t0 = agoraNs();
        for (int i = 0; i < vezesEsquema; i++)
            if (!nfe_xml::esquemaAceito(d->docXML(), "nfe_v4.00.xsd", true, &erro)) return false;
        *nsEsquema = agoraNs() - t0;
    }
    return true;
}

}  // namespace

int main() {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok() || !registraEmpresaNFCe()) {
        printf("erro preparo\n");
        return 1;
    }
    geral.configuracao->GravaParametro("AUTO_INCREMENTA", "0");
    EmpresaAtual atual;
    std::map<std::string, std::string> entradas;
    std::string linha;
    while (std::getline(std::cin, linha)) {
        char pedido[16] = "";
        int itens = 0, vezes = 1;
        int lidos = sscanf(linha.c_str(), "%15s %d %d", pedido, &itens, &vezes);
        bool envio = strcmp(pedido, "envio") == 0, xml = strcmp(pedido, "xml") == 0;
        if (lidos < 2 || itens < 1 || itens > 990 || vezes < 1 || (!envio && !xml && strcmp(pedido, "nfce") != 0)) {
            printf("erro pedido: %s\n", linha.c_str());
            fflush(stdout);
            continue;
        }
        std::string& entrada = entradas[std::string(envio ? "e" : "n") + std::to_string(itens)];
        if (entrada.empty()) entrada = envio ? envioItens(itens) : nfceItens(itens, false);
        geral.empresa = &atual.empresa;
        bool ok = true;
        if (xml) {
            std::string saida;
            ok = constroi(entrada, false, &saida, nullptr, 0);
            for (char& c : saida)
                if (c == '\n') c = ' ';
            if (ok) printf("%s\n", saida.c_str());
        } else {
            long long t0 = agoraNs();
            for (int i = 0; i < vezes && ok; i++) ok = constroi(entrada, envio, nullptr, nullptr, 0);
            long long ns = agoraNs() - t0, nsEsquema = 0;
            if (ok && !envio) ok = constroi(entrada, false, nullptr, &nsEsquema, vezes);
            if (ok && envio) printf("%lld\n", ns / vezes);
            if (ok && !envio) printf("%lld %lld\n", ns / vezes, nsEsquema / vezes);
        }
        if (!ok) printf("erro build\n");
        fflush(stdout);
        geral.empresa = nullptr;
    }
    return 0;
}
