#include "transmission/venda_incerta.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "foundation/createxml.h"
#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "ledger/registros_incertos.h"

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

namespace {

const char* nomeDispositivo(const std::string& d) { return d == "MFE" ? "MFE" : "SAT"; }

std::string cnpjRegistro(const std::string& cnpj) {
    return soDigitos(cnpj) && cnpj.size() == 14 ? cnpj : std::string("00000000000000");
}

// The record's text; NULL when it could not be made.
char* textoVenda(const VendaIncerta& v) {
    size_t n = 0;
    char* b64 = base64_encode((const unsigned char*)v.dados.data(), v.dados.size(), &n);
    if (!b64) return nullptr;
    createxml x;
    x.Inicia();
    x.AbreGrupo("VendaIncerta");
    x.ElementoTexto("Dispositivo", nomeDispositivo(v.dispositivo));
    x.ElementoTexto("CNPJ", cnpjRegistro(v.cnpj).c_str());
    x.ElementoFormato("Ambiente", "%d", v.ambiente);
    x.ElementoFormato("Sessao", "%d", v.sessao);
    x.ElementoFormato("Inicio", "%lld", (long long)v.inicio);
    if (!v.chave.empty()) x.ElementoTexto("Chave", v.chave.c_str());
    x.ElementoTexto("Dados", std::string(b64, n).c_str());
    x.FechaGrupo();
    free(b64);
    return x.Dados();
}

// A record's text read back, whole, of that device; false otherwise.
bool leVenda(const char* texto, size_t tamanho, const char* dispositivo, VendaIncerta* v) {
    if (!texto || tamanho > MAXIMO_REGISTRO) return false;
    DocumentoXML x(texto);
    v->dispositivo = campoXML(x, "Dispositivo");
    v->cnpj = campoXML(x, "CNPJ");
    std::string amb = campoXML(x, "Ambiente"), ses = campoXML(x, "Sessao"), ini = campoXML(x, "Inicio");
    std::string b64 = campoXML(x, "Dados");
    v->chave = campoXML(x, "Chave");
    if (v->dispositivo != dispositivo || !soDigitos(amb) || amb.size() > 9 || !soDigitos(ses) || ses.size() > 6 ||
        !soDigitos(ini) || ini.size() > 18 || b64.empty() || !chaveValida(v->chave))
        return false;
    v->ambiente = atoi(amb.c_str());
    v->sessao = atoi(ses.c_str());
    v->inicio = strtoll(ini.c_str(), nullptr, 10);
    size_t k = 0;
    unsigned char* bytes = base64_decode(b64.c_str(), b64.size(), &k);
    if (!bytes) return false;
    v->dados.assign((const char*)bytes, k);
    free(bytes);
    return !v->dados.empty();
}

// The record's row, written durably under the first free NUMERO from its
// start (the same text found there is the record already kept).
bool insereVenda(VendaIncerta& v, const std::string& texto) {
    char serie[96];
    snprintf(serie, sizeof serie, "%s_%s_%d_%06d", nomeDispositivo(v.dispositivo), cnpjRegistro(v.cnpj).c_str(),
             v.ambiente, v.sessao);
    LinhaLivro l;
    l.chaveSerie = serie;
    l.tipo = LIVRO_CFE;
    l.emissor = cnpjRegistro(v.cnpj);
    l.ambiente = v.ambiente;
    l.serie = nomeDispositivo(v.dispositivo);
    l.estado = LIVRO_INCERTO;
    l.chaveConsulta = v.chave;
    l.documento = texto;
    l.numero = (long long)v.inicio;
    if (!gravaIncertoLivre(l, 100)) return false;
    v.id = l.id;
    v.dono = l.dono;
    return true;
}

// Files the older release kept in the folder go into the ledger once.
void carregaVendasAntigas() {
    for (const char* dispositivo : {"SAT", "MFE"})
        carregaArquivosAntigos(pastaVendasIncertas(), (std::string(dispositivo) + "_").c_str(),
                               [dispositivo](const std::string&, const char* texto, size_t tamanho) {
                                   VendaIncerta v;
                                   return leVenda(texto, tamanho, dispositivo, &v) && insereVenda(v, texto);
                               });
}

}  // namespace

bool gravaVendaIncerta(VendaIncerta& v) {
    char* texto = textoVenda(v);
    const bool ok = texto && insereVenda(v, texto);
    free(texto);
    if (!ok)
        Logger.loga(Log::SAT, Log::ERRO, 0, "gravaVendaIncerta - venda de sessao %d nao gravada no livro de numeros",
                    v.sessao);
    return ok;
}

namespace {

// todas: every company's, else only those of cnpj and ambiente; todosDonos:
// live processes' records too.
std::vector<VendaIncerta> leVendasIncertas(const char* dispositivo, bool todas, const std::string& cnpj, int ambiente,
                                           bool todosDonos = false) {
    std::vector<VendaIncerta> r;
    carregaVendasAntigas();
    std::vector<LinhaLivro> linhas;
    if (!incertosDoTipo(LIVRO_CFE, todosDonos, &linhas)) {
        Logger.loga(Log::SAT, Log::ERRO, 0, "vendasIncertas - livro de numeros ilegivel");
        return r;
    }
    const std::string alvo = cnpjRegistro(cnpj);
    for (const LinhaLivro& l : linhas) {
        if (l.serie != dispositivo) continue;
        VendaIncerta v;
        if (!leVenda(l.documento.c_str(), l.documento.size(), dispositivo, &v)) {
            Logger.loga(Log::SAT, Log::ERRO, 0, "vendasIncertas - registro %lld ilegivel", l.id);
            continue;
        }
        v.id = l.id;
        v.dono = l.dono;
        if (!todas && (v.cnpj != alvo || v.ambiente != ambiente)) continue;
        r.push_back(v);
    }
    std::stable_sort(r.begin(), r.end(),
                     [](const VendaIncerta& a, const VendaIncerta& b) { return a.inicio < b.inicio; });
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
    LinhaLivro l;
    l.id = v.id;
    l.dono = v.dono;
    apagaIncerto(l);
}

std::string nomeVendaIncerta(const VendaIncerta& v) {
    const bool cancelamento = !v.chave.empty();
    std::string base = cancelamento ? v.chave : v.dados;
    if (base.empty() || base.size() > (size_t)INT_MAX) return std::string();
    unsigned char* h = str2sha256((unsigned char*)&base[0], (int)base.size());
    char* t = h ? HexChar(h, 32) : nullptr;
    free(h);
    if (!t) return std::string();
    const std::string hex = t;
    free(t);
    return std::string("CFe_") + nomeDispositivo(v.dispositivo) + "_" + cnpjRegistro(v.cnpj) + "_" +
           std::to_string(v.ambiente) + (cancelamento ? "_C_" : "_V_") + hex;
}

bool vendaIncertaIgual(const VendaIncerta& pedido, VendaIncerta* achada) {
    const std::string nome = nomeVendaIncerta(pedido);
    if (nome.empty()) return false;
    for (const VendaIncerta& v :
         leVendasIncertas(nomeDispositivo(pedido.dispositivo), false, pedido.cnpj, pedido.ambiente, true))
        if (nomeVendaIncerta(v) == nome) {
            if (achada) *achada = v;
            return true;
        }
    return false;
}

namespace {

// "10.00" as cents; false for anything else.
bool centavos(const std::string& t, long long* v) {
    size_t ponto = t.find('.');
    std::string inteiro = t.substr(0, ponto), fracao = ponto == std::string::npos ? "" : t.substr(ponto + 1);
    if (!soDigitos(inteiro) || inteiro.size() > 12 || fracao.size() > 2 || (!fracao.empty() && !soDigitos(fracao)))
        return false;
    while (fracao.size() < 2) fracao += '0';
    *v = strtoll(inteiro.c_str(), nullptr, 10) * 100 + strtoll(fracao.c_str(), nullptr, 10);
    return true;
}

}  // namespace

std::string descricaoVendaIncerta(const VendaIncerta& v) {
    if (!v.chave.empty()) return "do CF-e " + (v.chave.compare(0, 3, "CFe") == 0 ? v.chave.substr(3) : v.chave);
    DocumentoXML x(v.dados.c_str());
    std::string r;
    char* caixa = x.xpath("//*[local-name()='ide']/*[local-name()='numeroCaixa']");
    if (caixa && soDigitos(caixa) && strlen(caixa) <= 3) r = std::string("caixa ") + caixa;
    // What the customer paid: the sum of its payments.
    long long total = 0;
    bool valor = false;
    for (int i = 1; i <= 20; i++) {
        char* p = x.xpath("(//*[local-name()='pgto']/*[local-name()='MP']/*[local-name()='vMP'])[%d]", i);
        long long c = 0;
        if (!p || !centavos(p, &c)) break;
        total += c;
        valor = true;
    }
    if (valor) {
        char b[48];
        snprintf(b, sizeof b, "%lld.%02lld", total / 100, total % 100);
        r += (r.empty() ? "" : ", ") + std::string("valor ") + b;
    }
    return r.empty() ? "sem caixa nem valor" : r;
}
