// Helper process of the numbering tests: builds NFC-e in a process of its
// own against the sequence database of the test's folder.
//
//   auxiliar_nfce emite <app> <base> <xml> <n> <saida>   one nNF a line in saida
//   auxiliar_nfce reserva <app> <base> <saida>           reserves, writes it, stops (SIGSTOP)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/documento_xml.h"
#include "ledger/controle_sequencial.h"
#include "nfe/nfce.h"

namespace {

class AmbienteAuxiliar : public Ambiente {
public:
    explicit AmbienteAuxiliar(const char* app) : dir(app) {}
    const char* diretorioAplicacao() override { return dir.c_str(); }
    std::string dir;
};

std::string le(const char* caminho) {
    std::ifstream in(caminho, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 100;
    std::string papel = argv[1];
    AmbienteAuxiliar ambiente(argv[2]);
    defineAmbiente(&ambiente);
    diretorios().defineAplicacao(argv[2]);
    diretorios().defineBase(argv[3]);
    geral.inicializa();
    Empresa empresa;
    snprintf(empresa.CNPJ, sizeof(empresa.CNPJ), "11222333000181");
    snprintf(empresa.URLQRCODE, sizeof(empresa.URLQRCODE), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
    snprintf(empresa.URLCONSCHAVE, sizeof(empresa.URLCONSCHAVE), "https://www.homologacao.nfce.fazenda.sp.gov.br/c");
    snprintf(empresa.CSCSEFAZ, sizeof(empresa.CSCSEFAZ), "CSC");
    snprintf(empresa.DATA_VIGENCIA_QRV3, sizeof(empresa.DATA_VIGENCIA_QRV3), "21001231");
    empresa.IDTOKENCSCSEFAZ = 1;
    geral.empresa = &empresa;

    int rc = 0;
    if (papel == "emite" && argc >= 7) {
        std::string xml = le(argv[4]);
        int n = atoi(argv[5]);
        FILE* saida = fopen(argv[6], "w");
        if (!saida) return 101;
        for (int i = 0; i < n; i++) {
            NFCe nf(1);
            std::string copia = xml;
            nf.entradaDados(&copia[0]);
            nf.novoDocumento();
            DocumentoXML* d = nf.documentoNFCe(1);
            if (!d) {
                fprintf(saida, "erro %d\n", nf.codigoErro());
                rc = 1;
                continue;
            }
            fprintf(saida, "%lu\n", nf.numeroDocumento);
            fflush(saida);
        }
        fclose(saida);
    } else if (papel == "reserva") {
        ControleSequencialNFCe controle;
        char cnpj[] = "11222333000181";
        char serie[8] = "1";
        info_serie* r = controle.ReservaNumeroNF(2, cnpj, serie, 0, 35);
        FILE* saida = fopen(argv[4], "w");
        if (!saida || !r) return 102;
        fprintf(saida, "%lu\n", r->numeroNF);
        fclose(saida);
        raise(SIGSTOP);
        delete r;
    } else {
        rc = 100;
    }
    geral.empresa = nullptr;
    return rc;
}
