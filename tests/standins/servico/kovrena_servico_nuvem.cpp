// The cloud service stand-in as a program, for trying the example host on a
// machine with no service: HTTPS on 127.0.0.1 with an authority of its own,
// the company of the example settings, its certificate and company queries
// answered from the files of examples/, and every NF-e or NFC-e authorised
// at once with its processed document. It writes the example settings with
// the lines that point the library at it, prints where, and answers until
// it is stopped (SIGINT or SIGTERM).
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

#include "servico_nuvem.h"

namespace {

bool leArquivo(const std::string& caminho, std::string* texto) {
    std::ifstream f(caminho, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *texto = s.str();
    return true;
}

std::string apara(const std::string& s) {
    size_t i = s.find_first_not_of(" \t\r\n"), f = s.find_last_not_of(" \t\r\n");
    return i == std::string::npos ? "" : s.substr(i, f - i + 1);
}

// The first element's name of a document ("" when none).
std::string raiz(const std::string& xml) {
    size_t i = 0;
    while ((i = xml.find('<', i)) != std::string::npos && i + 1 < xml.size() && (xml[i + 1] == '?' || xml[i + 1] == '!'))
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

int uso(const char* programa) {
    fprintf(stderr, "uso: %s [-c configuracao] [-d pasta] [-e pasta dos exemplos]\n", programa);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string exemplos = KOVRENA_EXEMPLOS;
    std::string configuracao, pasta;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc) return uso(argv[0]);
        if (a == "-c") configuracao = argv[++i];
        else if (a == "-d") pasta = argv[++i];
        else if (a == "-e") exemplos = argv[++i];
        else return uso(argv[0]);
    }
    if (configuracao.empty()) configuracao = exemplos + "/kovrena.conf";
    // Its authority's key and the settings copy (with the company's keys)
    // are for this user only.
    umask(077);

    // The company's keys from the settings (the login and the digests are
    // checked with them); the other lines are kept for the written copy.
    std::string texto;
    if (!leArquivo(configuracao, &texto)) {
        fprintf(stderr, "configuracao ilegivel: %s\n", configuracao.c_str());
        return 1;
    }
    std::string cnpj, acesso, parceiro, copia;
    std::istringstream linhas(texto);
    for (std::string linha; std::getline(linhas, linha);) {
        std::string l = apara(linha);
        size_t igual = l.find('=');
        std::string chave = igual == std::string::npos || l[0] == '#' ? "" : apara(l.substr(0, igual));
        std::string valor = chave.empty() ? "" : apara(l.substr(igual + 1));
        if (chave == "CNPJ") cnpj = valor;
        else if (chave == "ChaveAcesso") acesso = valor;
        else if (chave == "ChaveParceiro") parceiro = valor;
        if (!chaveDoServico(chave)) copia += linha + "\n";
    }
    if (cnpj.empty() || acesso.empty() || parceiro.empty()) {
        fprintf(stderr, "a configuracao nao tem CNPJ, ChaveAcesso e ChaveParceiro: %s\n", configuracao.c_str());
        return 1;
    }
    std::string certificado, empresa;
    if (!standin::respostasDeExemplo(exemplos, &certificado, &empresa)) {
        fprintf(stderr, "respostas de consulta ilegiveis em %s\n", exemplos.c_str());
        return 1;
    }

    if (pasta.empty()) {
        char modelo[] = "/tmp/kovrena-servico-XXXXXX";
        if (!mkdtemp(modelo)) {
            perror("mkdtemp");
            return 1;
        }
        pasta = modelo;
    } else if (mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) {
        perror(pasta.c_str());
        return 1;
    }

    // Stopped by a signal, taken here rather than killing the process.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGINT);
    sigaddset(&sinais, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

    standin::ServicoNuvem servico(pasta);
    if (!servico.ativo()) {
        fprintf(stderr, "servico nao iniciou: %s\n", servico.erro().c_str());
        return 1;
    }
    servico.empresa(cnpj, acesso, parceiro);
    servico.manipulaSoap([certificado, empresa](const standin::EnvioSoap& e) {
        // Wrong keys are refused, as the service does.
        if (!e.digestConfere) return standin::recusaCredenciais();
        const std::string r = raiz(e.documento);
        if (r == "Consulta") return standin::RespostaSoap::codigo(100, "Consulta realizada", {certificado});
        if (r == "ConsultaEmpresa") return standin::RespostaSoap::codigo(100, "Consulta realizada", {empresa});
        if (e.documento.find("<NFe") != std::string::npos) return standin::autorizaComProcessado(e);
        return standin::RespostaSoap::codigo(100, "Lote processado");
    });

    const std::string url = servico.url();
    copia += "# The loopback service stand-in.\n"
             "URLExecute=" + url + "/arecepcao.aspx\n"
             "URLConsulta=" + url + "/aconsultadocumentos.aspx\n"
             "GET_TOKEN_KOVRENA=" + url + "/oauth2/framework/auth\n"
             "WS_ARQUIVO_CA=" + servico.arquivoCA() + "\n";
    const std::string escrita = pasta + "/kovrena.conf";
    const std::string temporaria = escrita + ".tmp";
    {
        std::ofstream f(temporaria, std::ios::binary | std::ios::trunc);
        f << copia;
        if (!f.flush()) {
            fprintf(stderr, "configuracao nao gravada: %s\n", escrita.c_str());
            return 1;
        }
    }
    // Whole or not at all, for whoever waits for it.
    if (rename(temporaria.c_str(), escrita.c_str()) != 0) {
        perror(escrita.c_str());
        return 1;
    }
    printf("servico em %s\nconfiguracao: %s\n", url.c_str(), escrita.c_str());
    fflush(stdout);

    int sinal = 0;
    sigwait(&sinais, &sinal);
    printf("servico parado\n");
    return 0;
}
