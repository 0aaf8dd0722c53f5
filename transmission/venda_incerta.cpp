#include "transmission/venda_incerta.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "documents/gravacao_pendente.h"
#include "foundation/createxml.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"

const char* const PASTA_VENDAS_INCERTAS = "DispositivoIncerto";

namespace {

bool soDigitos(const std::string& t) {
    if (t.empty()) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string campoXML(DocumentoXML& x, const char* elemento) {
    char* v = x.xpath("/VendaIncerta/%s", elemento);
    return v ? std::string(v) : std::string();
}

// A cancellation's key as CancelarUltimaVenda takes it: letters and digits
// ("CFe" and 44 digits); empty for a sale.
bool chaveValida(const std::string& t) {
    if (t.size() > 64) return false;
    for (char c : t)
        if (!isalnum((unsigned char)c)) return false;
    return true;
}

// Longest record read back (a sale is far smaller).
const size_t MAXIMO_REGISTRO = 8u * 1024u * 1024u;

}  // namespace

std::string pastaVendasIncertas() {
    return pastaNaBase(PASTA_VENDAS_INCERTAS);
}

bool gravaVendaIncerta(VendaIncerta& v) {
    std::string pasta = pastaVendasIncertas();
    mkdir(pasta.c_str(), 0700);
    std::string cnpj = soDigitos(v.cnpj) && v.cnpj.size() == 14 ? v.cnpj : std::string("00000000000000");
    size_t n = 0;
    char* b64 = base64_encode((const unsigned char*)v.dados.data(), v.dados.size(), &n);
    if (!b64) return false;
    createxml x;
    x.Inicia();
    x.AbreGrupo("VendaIncerta");
    x.ElementoTexto("Dispositivo", v.dispositivo.c_str());
    x.ElementoTexto("CNPJ", cnpj.c_str());
    x.ElementoFormato("Ambiente", "%d", v.ambiente);
    x.ElementoFormato("Sessao", "%d", v.sessao);
    x.ElementoFormato("Inicio", "%lld", (long long)v.inicio);
    if (!v.chave.empty()) x.ElementoTexto("Chave", v.chave.c_str());
    x.ElementoTexto("Dados", std::string(b64, n).c_str());
    x.FechaGrupo();
    free(b64);
    char* texto = x.Dados();
    if (!texto) return false;
    bool ok = false;
    for (int i = 0; i < 100 && !ok; i++) {
        char nome[128];
        snprintf(nome, sizeof nome, "%s_%s_%d_%06d_%lld_%d.xml", v.dispositivo == "MFE" ? "MFE" : "SAT", cnpj.c_str(),
                 v.ambiente, v.sessao, (long long)v.inicio, i);
        int r = criaArquivoExclusivo(pasta.substr(0, pasta.size() - 1), nome, texto, strlen(texto), true, nullptr);
        if (r < 0) break;
        if (r == 1) {
            v.caminho = pasta + nome;
            ok = true;
        }
    }
    free(texto);
    if (!ok)
        Logger.loga(Log::SAT, Log::ERRO, 0, "gravaVendaIncerta - venda de sessao %d nao gravada em %s", v.sessao,
                    pasta.c_str());
    return ok;
}

namespace {

// todas: every company's, else only those of cnpj and ambiente.
std::vector<VendaIncerta> leVendasIncertas(const char* dispositivo, bool todas, const std::string& cnpj, int ambiente) {
    std::vector<VendaIncerta> r;
    std::string pasta = pastaVendasIncertas();
    DIR* d = opendir(pasta.c_str());
    if (!d) return r;
    std::vector<std::string> nomes;
    std::string prefixo = std::string(dispositivo) + "_";
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.compare(0, prefixo.size(), prefixo) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0)
            nomes.push_back(n);
    }
    closedir(d);
    const std::string alvo = soDigitos(cnpj) && cnpj.size() == 14 ? cnpj : std::string("00000000000000");
    for (const std::string& n : nomes) {
        size_t tamanho = 0;
        char* t = leArquivoRegular(pasta + n, &tamanho);
        if (!t || tamanho > MAXIMO_REGISTRO) {
            free(t);
            Logger.loga(Log::SAT, Log::ERRO, 0, "vendasIncertas - registro ilegivel: %s", n.c_str());
            continue;
        }
        DocumentoXML x(t);
        free(t);
        VendaIncerta v;
        v.caminho = pasta + n;
        v.dispositivo = campoXML(x, "Dispositivo");
        v.cnpj = campoXML(x, "CNPJ");
        std::string amb = campoXML(x, "Ambiente"), ses = campoXML(x, "Sessao"), ini = campoXML(x, "Inicio");
        std::string b64 = campoXML(x, "Dados");
        v.chave = campoXML(x, "Chave");
        if (v.dispositivo != dispositivo || !soDigitos(amb) || !soDigitos(ses) || ses.size() > 6 || !soDigitos(ini) ||
            ini.size() > 18 || b64.empty() || !chaveValida(v.chave)) {
            Logger.loga(Log::SAT, Log::ERRO, 0, "vendasIncertas - registro ilegivel: %s", n.c_str());
            continue;
        }
        v.ambiente = atoi(amb.c_str());
        v.sessao = atoi(ses.c_str());
        v.inicio = strtoll(ini.c_str(), nullptr, 10);
        size_t k = 0;
        unsigned char* bytes = base64_decode(b64.c_str(), b64.size(), &k);
        if (!bytes) continue;
        v.dados.assign((const char*)bytes, k);
        free(bytes);
        if (!todas && (v.cnpj != alvo || v.ambiente != ambiente)) continue;
        r.push_back(v);
    }
    std::sort(r.begin(), r.end(), [](const VendaIncerta& a, const VendaIncerta& b) { return a.inicio < b.inicio; });
    return r;
}

}  // namespace

std::vector<VendaIncerta> vendasIncertas(const char* dispositivo, const std::string& cnpj, int ambiente) {
    return leVendasIncertas(dispositivo, false, cnpj, ambiente);
}

std::vector<VendaIncerta> vendasIncertas(const char* dispositivo) {
    return leVendasIncertas(dispositivo, true, std::string(), 0);
}

void apagaVendaIncerta(const VendaIncerta& v) {
    if (v.caminho.empty()) return;
    if (unlink(v.caminho.c_str()) == 0) sincronizaDiretorioPendentes(pastaDoArquivo(v.caminho));
}
