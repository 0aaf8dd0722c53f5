// The cloud service stand-in for Paraguay as a program, for trying the
// example host with a DE on a machine with no service: HTTPS on 127.0.0.1
// with an authority of its own, the company of the example settings (RUC and
// integration code), its data query and the six code tables answered from
// the files of examples/, every DE approved at once with its receipt, and
// every event answered as the service answers it. It writes the example
// settings with the lines that point the library at it, prints where, and
// answers until it is stopped (SIGINT or SIGTERM).
//
//   kovrena_servico_py [-c settings] [-d folder] [-e examples folder]
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "programa_servico.h"
#include "servico_nuvem.h"

namespace {

bool soDigitos(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// The service's routes of the company data and the code tables: the
// settings key that names each, its path and the example file that answers.
struct Rota {
    const char* chave;
    const char* caminho;
    const char* arquivo;  // NULL: the company's data
};
const Rota ROTAS[] = {
    {"URLConsultarDatosEmisor", "/aemisordados_api.aspx", nullptr},
    {"URLConsultarDescripciones", "/adadosoperacao_api.aspx", "TabelaCodigosDescricoes.json"},
    {"URLConsultaMonedas", "/amonedas_api.aspx", "TabelaMonedas.json"},
    {"URLConsultaPaises", "/apaises_api.aspx", "TabelaPaises.json"},
    {"URLConsultaDepartamentos", "/adepartamentos_api.aspx", "TabelaDepartamentos.json"},
    {"URLConsultaDistritos", "/adistritos_api.aspx", "TabelaDistritos.json"},
    {"URLConsultaCiudades", "/aciudades_api.aspx", "TabelaCiudades.json"},
};
const char* const OUTRAS_CHAVES[] = {"URLEmision",  "URLEmisionFW",      "URLEvento",
                                     "URLConsulta", "GET_TOKEN_KOVRENA", "WS_ARQUIVO_CA"};

bool chaveDoServico(const std::string& chave) {
    for (const Rota& r : ROTAS)
        if (chave == r.chave) return true;
    for (const char* c : OUTRAS_CHAVES)
        if (chave == c) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    standin::ProgramaServico programa;
    if (int r = programa.inicia(argc, argv, "kovrena_py.conf", chaveDoServico)) return r;
    const std::string configuracao = programa.configuracao, exemplos = programa.exemplos;
    const std::string ruc = programa.valor("RUC"), integracao = programa.valor("CodIntegracion"),
                      acesso = programa.valor("ChaveAcesso"), parceiro = programa.valor("ChaveParceiro");
    if (!soDigitos(ruc) || ruc.size() > 8 || !soDigitos(integracao) || integracao.size() > 10 || acesso.empty() ||
        parceiro.empty()) {
        fprintf(stderr,
                "a configuracao nao tem RUC (ate 8 digitos), CodIntegracion (ate "
                "10 digitos), ChaveAcesso e "
                "ChaveParceiro: %s\n",
                configuracao.c_str());
        return 1;
    }
    // The company as the library registers it: the RUC in 8 digits, the
    // integration code in 10.
    const std::string cadastro =
        std::string(8 - ruc.size(), '0') + ruc + "-" + std::string(10 - integracao.size(), '0') + integracao;

    // The company's data and the tables, checked before anything listens.
    std::string empresa;
    if (!standin::leArquivoPrograma(exemplos + "/servico_empresa_py.json", &empresa)) {
        fprintf(stderr, "dados da empresa ilegiveis em %s\n", exemplos.c_str());
        return 1;
    }
    nlohmann::json dados = nlohmann::json::parse(empresa, nullptr, false);
    if (!dados.is_object()) {
        fprintf(stderr, "servico_empresa_py.json nao e um objeto JSON\n");
        return 1;
    }
    std::string membros = dados.dump();
    membros = membros.substr(1, membros.size() - 2);
    std::string tabelas[sizeof ROTAS / sizeof ROTAS[0]];
    for (size_t i = 0; i < sizeof ROTAS / sizeof ROTAS[0]; i++) {
        if (!ROTAS[i].arquivo) continue;
        const std::string caminho = exemplos + "/tabelas_py/" + ROTAS[i].arquivo;
        nlohmann::json t;
        std::string texto;
        if (!standin::leArquivoPrograma(caminho, &texto) ||
            !(t = nlohmann::json::parse(texto, nullptr, false)).is_array()) {
            fprintf(stderr, "tabela ilegivel ou que nao e uma lista JSON: %s\n", caminho.c_str());
            return 1;
        }
        tabelas[i] = t.dump();
    }

    if (!programa.preparaPasta()) return 1;

    standin::ServicoNuvem servico(programa.pasta);
    if (!servico.ativo()) {
        fprintf(stderr, "servico nao iniciou: %s\n", servico.erro().c_str());
        return 1;
    }
    servico.empresa(cadastro, acesso, parceiro);
    servico.processaDE(true);
    // Events (cancellations, the voiding of a number a contingency DE
    // replaced) are registered as the service registers them.
    servico.processaEventos(true);
    for (size_t i = 0; i < sizeof ROTAS / sizeof ROTAS[0]; i++) {
        const std::string corpo = ROTAS[i].arquivo ? tabelas[i] : standin::respostaDadosPY(100, membros);
        servico.http().responde("*", ROTAS[i].caminho, standin::Resposta(200, corpo));
    }

    const std::string url = servico.url();
    std::string linhas = "URLEmision=" + url +
                         "/aemision.aspx\n"
                         "URLEmisionFW=" +
                         url +
                         "/aemisionfw.aspx\n"
                         "URLEvento=" +
                         url +
                         "/aeventos.aspx\n"
                         "URLConsulta=" +
                         url +
                         "/aconsulta.aspx\n"
                         "GET_TOKEN_KOVRENA=" +
                         url + "/oauth2/framework/auth\n";
    for (const Rota& r : ROTAS) linhas += std::string(r.chave) + "=" + url + r.caminho + "\n";
    linhas += "WS_ARQUIVO_CA=" + servico.arquivoCA() + "\n";
    return programa.publicaEEspera(url, linhas);
}
