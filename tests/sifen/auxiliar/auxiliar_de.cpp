// Helper process of the DE numbering test: takes DE numbers in a process of
// its own against the sequence database of the test's folder.
//
//   auxiliar_de <app> <base> <json> <n> <saida>   one number a line in saida
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/documento_json.h"
#include "ledger/controle_sequencial.h"
#include "sifen/de.h"

namespace {

class AmbienteAuxiliar : public Ambiente {
public:
    explicit AmbienteAuxiliar(const char* app) : dir(app) {}
    const char* diretorioAplicacao() override { return dir.c_str(); }
    std::string dir;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) return 100;
    AmbienteAuxiliar ambiente(argv[1]);
    defineAmbiente(&ambiente);
    diretorios().defineAplicacao(argv[1]);
    diretorios().defineBase(argv[2]);
    geral.inicializa();
    Empresa empresa;
    snprintf(empresa.COD_ESTABLECIMIENTO, sizeof(empresa.COD_ESTABLECIMIENTO), "001");
    snprintf(empresa.NUM_RUC_DV, sizeof(empresa.NUM_RUC_DV), "1");
    empresa.AMBIENTE = 2;
    geral.empresa = &empresa;

    std::ifstream in(argv[3], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string req = ss.str();
    int n = atoi(argv[4]);
    FILE* saida = fopen(argv[5], "w");
    if (!saida) return 101;
    int rc = 0;
    for (int i = 0; i < n; i++) {
        DE de;
        DocumentoJSON json(req.c_str());
        de.novoDocumento();
        if (de.numeraEPreencheDadosNF(&json, 1) != 1 || !de.infoSerie) {
            fprintf(saida, "erro %d\n", de.codErro);
            rc = 1;
            continue;
        }
        // Confirmed as a finished build confirms it.
        if (de.controleSequencial->ConfirmaNumeroNF(de.infoSerie) != 0) {
            fprintf(saida, "erro confirmacao\n");
            rc = 1;
            continue;
        }
        de.numeroReservado = false;
        fprintf(saida, "%lld\n", (long long)de.numeroDocumento);
        fflush(saida);
    }
    fclose(saida);
    geral.empresa = nullptr;
    return rc;
}
