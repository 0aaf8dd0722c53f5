#include "ambiente_bench.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "config/controle_sequencial.h"
#include "foundation/arquivos.h"

namespace {
int removeEntrada(const char* caminho, const struct stat*, int, struct FTW*) {
    remove(caminho);
    return 0;
}
}  // namespace

PastaBench::PastaBench() {
    const char* tmp = getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/kovrena-bench-XXXXXX";
    if (!mkdtemp(&modelo[0])) return;
    raiz = modelo + "/";
    app = raiz + "app/";
    base = raiz + "base/";
    mkdir(app.c_str(), 0700);
    mkdir(base.c_str(), 0700);
}

PastaBench::~PastaBench() {
    if (ok()) nftw(raiz.c_str(), removeEntrada, 16, FTW_DEPTH | FTW_PHYS);
}

InstalacaoBench::InstalacaoBench() : ambiente(pasta.app), anterior(defineAmbiente(&ambiente)) {
    configura_diretorio_app_padrao();
    configura_diretorio_base_padrao(const_cast<char*>(pasta.base.c_str()));
}

InstalacaoBench::~InstalacaoBench() {
    configura_diretorio_base_padrao(nullptr);
    defineAmbiente(anterior);
    configura_diretorio_app_padrao();
}

bool numeraUmaVez(ControleSequencialBR& controle, char* cnpj) {
    char serie[8] = "1";
    info_serie* r = controle.ReservaNumeroNF(2, cnpj, serie, 0, 35);
    bool feito = r && controle.ConfirmaNumeroNF(r) == 0;
    delete r;
    return feito;
}

namespace {
// Downloaded long before the sale: the file is a day old.
void escreveAntigo(const std::string& caminho, const std::string& texto) {
    FILE* f = fopen(caminho.c_str(), "wb");
    if (!f) return;
    fwrite(texto.data(), 1, texto.size(), f);
    fclose(f);
    struct timespec ontem[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    utimensat(AT_FDCWD, caminho.c_str(), ontem, 0);
}

}  // namespace

void escreveTabelasParaguai(const std::string& base) {
    std::string codigos = "[";
    for (int i = 0; i < 1000; i++) {
        codigos += (i ? "," : "") + std::string("{\"DsaTipo\":") + std::to_string(i % 57 + 1) + ",\"DsaCodigo\":\"" +
                   std::to_string(i / 57 + 1) + "\",\"DsaCodAuxiliar\":\"A" + std::to_string(i) +
                   "\",\"DsaDescricao\":\"Descripción del código " + std::to_string(i) + "\"}";
    }
    escreveAntigo(base + "TabelaCodigosDescricoes.json", codigos + "]");
    std::string cidades = "[";
    for (int i = 1; i <= 6000; i++)
        cidades += (i > 1 ? "," : "") + std::string("{\"CidCodigo\":") + std::to_string(i) +
                   ",\"CidDescricao\":\"CIUDAD NÚMERO " + std::to_string(i) + "\"}";
    escreveAntigo(base + "TabelaCiudades.json", cidades + "]");
    std::string paises = "[", monedas = "[", deps = "[", dists = "[";
    for (int i = 0; i < 250; i++) {
        std::string sep = i ? "," : "";
        paises += sep + "{\"PaisCodigo\":\"P" + std::to_string(i) + "\",\"PaisDescricao\":\"País " + std::to_string(i) + "\"}";
        monedas += sep + "{\"MdaCodigo\":\"M" + std::to_string(i) + "\",\"MdaDescricao\":\"Moneda\",\"MdaSequencial\":" +
                   std::to_string(i) + "}";
        deps += sep + "{\"DepCodigo\":" + std::to_string(i) + ",\"DepDescricao\":\"DEPARTAMENTO\"}";
        dists += sep + "{\"DisCodigo\":" + std::to_string(i) + ",\"DisDescricao\":\"DISTRITO\"}";
    }
    escreveAntigo(base + "TabelaPaises.json", paises + "]");
    escreveAntigo(base + "TabelaMonedas.json", monedas + "]");
    escreveAntigo(base + "TabelaDepartamentos.json", deps + "]");
    escreveAntigo(base + "TabelaDistritos.json", dists + "]");
}
