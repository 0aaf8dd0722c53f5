// The cloud service stand-in as a program, for trying the example host on a
// machine with no service: HTTPS on 127.0.0.1 with an authority of its own,
// the company of the example settings, its certificate and company queries
// answered from the files of examples/, every NF-e or NFC-e authorised at
// once with its processed document, and its events (cancellation, voiding,
// discard) answered as the service answers them. It writes the example
// settings with the lines that point the library at it, prints where, and
// answers until it is stopped (SIGINT or SIGTERM).
//
//   kovrena_servico_nuvem [-c settings] [-d folder] [-e examples folder]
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
#include <vector>

#include "programa_servico.h"
#include "servico_nuvem.h"

namespace {

// The first element's name of a document ("" when none).
std::string raiz(const std::string& xml) {
    size_t i = 0;
    while ((i = xml.find('<', i)) != std::string::npos && i + 1 < xml.size() &&
           (xml[i + 1] == '?' || xml[i + 1] == '!'))
        i++;
    if (i == std::string::npos) return "";
    size_t f = xml.find_first_of(" \t\r\n/>", i + 1);
    return f == std::string::npos ? "" : xml.substr(i + 1, f - i - 1);
}

const char* const CHAVES_DO_SERVICO[] = {"URLExecute", "URLConsulta", "GET_TOKEN_KOVRENA", "WS_ARQUIVO_CA"};

bool chaveDoServico(const std::string& chave) {
    for (const char* c : CHAVES_DO_SERVICO)
        if (chave == c) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    standin::ProgramaServico programa;
    if (int r = programa.inicia(argc, argv, "kovrena.conf", chaveDoServico)) return r;
    // The company's keys from the settings (the login and the digests are
    // checked with them).
    const std::string cnpj = programa.valor("CNPJ"), acesso = programa.valor("ChaveAcesso"),
                      parceiro = programa.valor("ChaveParceiro");
    if (cnpj.empty() || acesso.empty() || parceiro.empty()) {
        fprintf(stderr, "a configuracao nao tem CNPJ, ChaveAcesso e ChaveParceiro: %s\n",
                programa.configuracao.c_str());
        return 1;
    }
    std::string certificado, empresa;
    if (!standin::respostasDeExemplo(programa.exemplos, &certificado, &empresa)) {
        fprintf(stderr, "respostas de consulta ilegiveis em %s\n", programa.exemplos.c_str());
        return 1;
    }
    if (!programa.preparaPasta()) return 1;

    standin::ServicoNuvem servico(programa.pasta);
    if (!servico.ativo()) {
        fprintf(stderr, "servico nao iniciou: %s\n", servico.erro().c_str());
        return 1;
    }
    servico.empresa(cnpj, acesso, parceiro);
    servico.manipulaSoap([certificado, empresa, &servico](const standin::EnvioSoap& e) {
        // Wrong keys are refused, as the service does.
        if (!e.digestConfere) return standin::recusaCredenciais();
        const std::string r = raiz(e.documento);
        if (r == "Consulta") return standin::RespostaSoap::codigo(100, "Consulta realizada", {certificado});
        if (r == "ConsultaEmpresa") return standin::RespostaSoap::codigo(100, "Consulta realizada", {empresa});
        if (standin::ServicoNuvem::ehEventoBR(e)) return servico.respostaEventoBR(e);
        if (e.documento.find("<NFe") != std::string::npos) return standin::autorizaComProcessado(e);
        return standin::RespostaSoap::codigo(100, "Lote processado");
    });

    const std::string url = servico.url();
    return programa.publicaEEspera(url, "URLExecute=" + url +
                                            "/arecepcao.aspx\n"
                                            "URLConsulta=" +
                                            url +
                                            "/aconsultadocumentos.aspx\n"
                                            "GET_TOKEN_KOVRENA=" +
                                            url +
                                            "/oauth2/framework/auth\n"
                                            "WS_ARQUIVO_CA=" +
                                            servico.arquivoCA() + "\n");
}
