#include "config/tabelas_dados_kovrena.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/arquivos.h"
#include "foundation/documento_json.h"
#include "foundation/log.h"

using nlohmann::json;

const char* const TabelasDadosKovrena::arquivoCodigosDescricoes = "$BASEDIR/TabelaCodigosDescricoes.json";
const char* const TabelasDadosKovrena::arquivoMoedas = "$BASEDIR/TabelaMonedas.json";
const char* const TabelasDadosKovrena::arquivoPaises = "$BASEDIR/TabelaPaises.json";
const char* const TabelasDadosKovrena::arquivoDepartamentos = "$BASEDIR/TabelaDepartamentos.json";
const char* const TabelasDadosKovrena::arquivoDistritos = "$BASEDIR/TabelaDistritos.json";
const char* const TabelasDadosKovrena::arquivoCidades = "$BASEDIR/TabelaCiudades.json";

void copiaCortadaUTF8(char* destino, size_t capacidade, const char* texto) {
    if (!destino || capacidade == 0) return;
    destino[0] = '\0';
    if (!texto) return;
    size_t n = strlen(texto);
    if (n >= capacidade) {
        n = capacidade - 1;
        // Back off the continuation bytes of a sequence the cut would split.
        while (n > 0 && ((unsigned char)texto[n] & 0xC0) == 0x80) n--;
    }
    memcpy(destino, texto, n);
    destino[n] = '\0';
}

bool leJSONExterno(const char* texto, json& valor) {
    if (!texto) return false;
    while (*texto == ' ' || *texto == '\t' || *texto == '\r' || *texto == '\n') texto++;
    if (*texto == '[') {
        // DocumentoJSON keeps its previous (null) value for an empty array.
        const char* p = texto + 1;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (*p == ']') {
            p++;
            while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
            if (*p == '\0') {
                valor = json::array();
                return true;
            }
        }
    }
    DocumentoJSON documento;
    if (!documento.carregaDocumento(texto)) return false;
    try {
        valor = documento.jContext();
    } catch (...) {
        return false;
    }
    return true;
}

namespace {

bool carrega(const char* arquivo, json& tabela, bool& carregada) {
    bool ok = false;
    int tamanho = 0;
    char* texto = pega_dados_arquivo(arquivo, &tamanho, true);
    if (texto) {
        json lido;
        if (leJSONExterno(texto, lido)) {
            tabela = std::move(lido);
            ok = (tabela.is_array() || tabela.is_object()) && !tabela.empty();
        } else {
            Logger.loga(Log::APP, Log::ERRO, Log::N0, "TabelasDadosKovrena - arquivo %s nao e um json valido",
                        arquivo);
        }
        free(texto);
    }
    carregada = ok;
    return ok;
}

// A JSON integer that fits an int; anything else (text, fraction, a number
// out of range) is not one.
bool inteiro(const json& v, int* saida) {
    if (v.is_number_unsigned()) {
        unsigned long long u = v.get<unsigned long long>();
        if (u > (unsigned long long)INT_MAX) return false;
        *saida = (int)u;
        return true;
    }
    if (v.is_number_integer()) {
        long long l = v.get<long long>();
        if (l < INT_MIN || l > INT_MAX) return false;
        *saida = (int)l;
        return true;
    }
    return false;
}

// A code written in decimal (sign and digits only) that fits an int.
bool codigoDecimal(const char* codigo, int* saida) {
    if (!codigo || !*codigo) return false;
    const char* p = codigo;
    if (*p == '-' || *p == '+') p++;
    if (!*p) return false;
    for (const char* q = p; *q; q++)
        if (*q < '0' || *q > '9') return false;
    errno = 0;
    char* fim = nullptr;
    long v = strtol(codigo, &fim, 10);
    if (errno || *fim || v < INT_MIN || v > INT_MAX) return false;
    *saida = (int)v;
    return true;
}

const json* membroTexto(const json& objeto, const char* nome) {
    auto it = objeto.find(nome);
    if (it == objeto.end() || !it->is_string()) return nullptr;
    return &*it;
}

bool igualTexto(const json& objeto, const char* nome, const char* codigo) {
    const json* v = membroTexto(objeto, nome);
    return v && v->get_ref<const std::string&>() == codigo;
}

bool igualNumero(const json& objeto, const char* nome, int codigo) {
    auto it = objeto.find(nome);
    int n = 0;
    return it != objeto.end() && inteiro(*it, &n) && n == codigo;
}

// The first object of the table whose code member matches (text or number)
// and that carries the description as text.
bool pesquisa(const json& tabela, const char* membroCodigo, const char* membroDescricao, const char* codigo,
              bool numerico, char* outDescricao) {
    if (!codigo || !tabela.is_array()) return false;
    int numero = 0;
    if (numerico && !codigoDecimal(codigo, &numero)) return false;
    for (const json& o : tabela) {
        if (!o.is_object()) continue;
        bool igual = numerico ? igualNumero(o, membroCodigo, numero) : igualTexto(o, membroCodigo, codigo);
        if (!igual) continue;
        const json* d = membroTexto(o, membroDescricao);
        if (!d) continue;
        copiaCortadaUTF8(outDescricao, TabelasDadosKovrena::TAMANHO_DESCRICAO, d->get_ref<const std::string&>().c_str());
        return true;
    }
    return false;
}

}  // namespace

TabelasDadosKovrena::TabelasDadosKovrena()
    : carregadaCodigosDescricoes(false),
      carregadaMoedas(false),
      carregadaPaises(false),
      carregadaDepartamentos(false),
      carregadaDistritos(false),
      carregadaCidades(false) {
    carregaArquivoTabelaCodigosDescricoes();
    carregaArquivoTabelaMoedas();
    carregaArquivoTabelaPaises();
    carregaArquivoTabelaDepartamentos();
    carregaArquivoTabelaDistritos();
    carregaArquivoTabelaCidades();
}

TabelasDadosKovrena::~TabelasDadosKovrena() {}

bool TabelasDadosKovrena::carregaArquivoTabelaCodigosDescricoes() {
    return carrega(arquivoCodigosDescricoes, tabelaCodigosDescricoes, carregadaCodigosDescricoes);
}
bool TabelasDadosKovrena::carregaArquivoTabelaMoedas() { return carrega(arquivoMoedas, tabelaMoedas, carregadaMoedas); }
bool TabelasDadosKovrena::carregaArquivoTabelaPaises() { return carrega(arquivoPaises, tabelaPaises, carregadaPaises); }
bool TabelasDadosKovrena::carregaArquivoTabelaDepartamentos() {
    return carrega(arquivoDepartamentos, tabelaDepartamentos, carregadaDepartamentos);
}
bool TabelasDadosKovrena::carregaArquivoTabelaDistritos() {
    return carrega(arquivoDistritos, tabelaDistritos, carregadaDistritos);
}
bool TabelasDadosKovrena::carregaArquivoTabelaCidades() {
    return carrega(arquivoCidades, tabelaCidades, carregadaCidades);
}

bool TabelasDadosKovrena::pesquisaDescricoes(int tipo, const char* codigo, const char* codAuxiliar, char* outCodigo,
                                             char* outCodAuxiliar, char* outDescricao) {
    if (outDescricao) outDescricao[0] = '\0';
    if (outCodigo) outCodigo[0] = '\0';
    if (outCodAuxiliar) outCodAuxiliar[0] = '\0';
    if (!codigo) return false;
    if (!codAuxiliar) codAuxiliar = "";
    if (!tabelaCodigosDescricoes.is_array()) return false;
    for (const json& o : tabelaCodigosDescricoes) {
        if (!o.is_object() || !igualNumero(o, "DsaTipo", tipo)) continue;
        const json* c = membroTexto(o, "DsaCodigo");
        const json* a = membroTexto(o, "DsaCodAuxiliar");
        const json* d = membroTexto(o, "DsaDescricao");
        if (!c || !a || !d) continue;
        if (*codigo && c->get_ref<const std::string&>() != codigo) continue;
        if (*codAuxiliar && a->get_ref<const std::string&>() != codAuxiliar) continue;
        if (outCodigo) copiaCortadaUTF8(outCodigo, TAMANHO_CODIGO, c->get_ref<const std::string&>().c_str());
        if (outCodAuxiliar)
            copiaCortadaUTF8(outCodAuxiliar, TAMANHO_CODIGO, a->get_ref<const std::string&>().c_str());
        copiaCortadaUTF8(outDescricao, TAMANHO_DESCRICAO, d->get_ref<const std::string&>().c_str());
        return true;
    }
    return false;
}

bool TabelasDadosKovrena::pesquisaTabelaMoedas(const char* codigo, char* outDescricao, int* outSequencial) {
    if (!codigo || !tabelaMoedas.is_array()) return false;
    for (const json& o : tabelaMoedas) {
        if (!o.is_object() || !igualTexto(o, "MdaCodigo", codigo)) continue;
        const json* d = membroTexto(o, "MdaDescricao");
        auto s = o.find("MdaSequencial");
        int sequencial = 0;
        if (!d || s == o.end() || !inteiro(*s, &sequencial)) continue;
        copiaCortadaUTF8(outDescricao, TAMANHO_DESCRICAO, d->get_ref<const std::string&>().c_str());
        if (outSequencial) *outSequencial = sequencial;
        return true;
    }
    return false;
}

bool TabelasDadosKovrena::pesquisaTabelaPaises(const char* codigo, char* outDescricao) {
    return pesquisa(tabelaPaises, "PaisCodigo", "PaisDescricao", codigo, false, outDescricao);
}

bool TabelasDadosKovrena::pesquisaTabelaDepartamentos(const char* codigo, char* outDescricao) {
    return pesquisa(tabelaDepartamentos, "DepCodigo", "DepDescricao", codigo, true, outDescricao);
}

bool TabelasDadosKovrena::pesquisaTabelaDistritos(const char* codigo, char* outDescricao) {
    return pesquisa(tabelaDistritos, "DisCodigo", "DisDescricao", codigo, true, outDescricao);
}

bool TabelasDadosKovrena::pesquisaTabelaCiudades(const char* codigo, char* outDescricao) {
    return pesquisa(tabelaCidades, "CidCodigo", "CidDescricao", codigo, true, outDescricao);
}
