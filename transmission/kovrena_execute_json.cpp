#include "transmission/kovrena_execute_json.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/estado.h"
#include "foundation/documento_json.h"
#include "foundation/elemento.h"
#include "foundation/log.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"
#include "transmission/envia_http_new.h"

using nlohmann::json;

const NamespaceServico KovrenaExecuteJSON::namespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://schemas.xmlsoap.org/soap/encoding/", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", nullptr, nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", nullptr, nullptr},
    {"ns7", "Kovrena", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace {

json leJSON(const char* texto) {
    if (!DocumentoJSON::aninhamentoAceitavel(texto)) throw std::runtime_error("aninhamento profundo demais");
    return json::parse(texto);
}

// RFC 3986 query component, byte by byte.
std::string codificaQuery(const std::string& v) {
    static const char hex[] = "0123456789ABCDEF";
    std::string r;
    for (unsigned char c : v) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            r += (char)c;
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 15];
        }
    }
    return r;
}

// A whole number within [minimo, maximo]; false for any other value (a
// fraction or an out-of-range number would otherwise wrap on the way out).
bool inteiro(const json& v, int64_t minimo, int64_t maximo, int64_t& saida) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > (uint64_t)maximo) return false;
        saida = (int64_t)u;
        return true;
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < minimo || i > maximo) return false;
        saida = i;
        return true;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2^63 is not representable as int64; the bounds of int32 are exact.
        if (!isfinite(d) || d != floor(d) || d < (double)minimo || d >= 9223372036854775808.0 || d > (double)maximo)
            return false;
        saida = (int64_t)d;
        return true;
    }
    return false;
}

const int64_t I64_MIN = std::numeric_limits<int64_t>::min();
const int64_t I64_MAX = std::numeric_limits<int64_t>::max();
const int64_t I32_MIN = std::numeric_limits<int32_t>::min();
const int64_t I32_MAX = std::numeric_limits<int32_t>::max();

struct ParametroConsulta {
    const char* nome;
    const char* grupo;
    bool numero;
    bool bits64;
    bool obrigatorio;
};

const ParametroConsulta PARAMETROS[] = {
    {"NumDocumentoInicial", "Filtros", true, true, true},
    {"NumDocumentoFinal", "Filtros", true, true, true},
    {"CodTipoDocumento", "Filtros", true, false, true},
    {"NumTimbrado", "Filtros", false, false, true},
    {"CodPuntoExpedicion", "Filtros", false, false, true},
    {"CodEstadoDocumento", "Filtros", true, false, false},
    {"DescSerie", "Filtros", false, false, false},
    {"FechEmisionInicial", "Filtros", false, false, false},
    {"FechEmisionFin", "Filtros", false, false, false},
    {"AccImpresion", "Parametros", false, false, false},
};

const char* const INFORMACOES = "Informacoes";

// Appends the compact text of a document as sent: only an object takes
// "Informacoes" (a batch array would log an error), merged as
// InfoSistemaJSON merges it, among the members in name order as the value
// keeps them. The document itself is written from its value, not copied.
void escreveCorpo(const json& valor, std::string& corpo) {
    if (!valor.is_object()) {
        corpo += valor.dump();
        return;
    }
    json extra = json::object();
    auto atual = valor.find(INFORMACOES);
    if (atual != valor.end()) extra[INFORMACOES] = *atual;
    geral.InfoSistemaJSON(extra);
    const json& informacoes = extra[INFORMACOES];
    bool primeiro = true, posto = false;
    auto membro = [&](const std::string& nome, const json& v) {
        const std::string chave = json(nome).dump(), texto = v.dump();
        // Room for the closing brackets too: a document's text is copied once.
        const size_t preciso = corpo.size() + chave.size() + texto.size() + 8;
        if (corpo.capacity() < preciso) corpo.reserve(std::max(preciso, 2 * corpo.capacity()));
        corpo += primeiro ? '{' : ',';
        primeiro = false;
        corpo += chave;
        corpo += ':';
        corpo += texto;
    };
    for (auto m = valor.begin(); m != valor.end(); ++m) {
        if (!posto && m.key() >= INFORMACOES) {
            membro(INFORMACOES, informacoes);
            posto = true;
            if (m.key() == INFORMACOES) continue;
        }
        membro(m.key(), m.value());
    }
    if (!posto) membro(INFORMACOES, informacoes);
    corpo += '}';
}

}  // namespace

KovrenaExecuteJSON::KovrenaExecuteJSON(const char* nome, Tipo t, const char* lista)
    : NfeWSCurl("4.00", nome, "Kovrena"), ambiente(0), tipo(t), caminhoLista(lista), arvore(new Elemento()) {}

KovrenaExecuteJSON::~KovrenaExecuteJSON() {
    for (Entrada& e : fila) {
        free(e.documento);
        free(e.parametros);
    }
    delete arvore;
}

int KovrenaExecuteJSON::insereDocumento(const char* documento, const char* parametros, DocumentoJSON* fonte) {
    fila.push_back(
        Entrada{documento ? duplica(documento) : nullptr, parametros ? duplica(parametros) : nullptr, fonte});
    return 1;
}

const json* KovrenaExecuteJSON::valorUnico() const {
    if (fila.size() != 1 || !fila[0].fonte || !fila[0].documento) return nullptr;
    const json* valor = fila[0].fonte->valorDoTexto();
    const char* texto = fila[0].fonte->dados();
    return valor && texto && strcmp(texto, fila[0].documento) == 0 ? valor : nullptr;
}

char* KovrenaExecuteJSON::obtemDocumentos() {
    if (fila.empty()) return nullptr;
    return duplica(juntaDocumentos().c_str());
}

std::string KovrenaExecuteJSON::juntaDocumentos() {
    const bool registra = Logger.registra(Log::INFO, 2);
    std::string r;
    for (size_t i = 0; i < fila.size(); i++) {
        const char* d = fila[i].documento ? fila[i].documento : "";
        if (registra)
            Logger.loga(Log::APP, Log::INFO, 2, "%s::obtemDocumentos dadosItem->Documento=%s", nomeCliente,
                        mascaraSegredos(d).c_str());
        if (i) r += ',';
        r += d;
    }
    return r;
}

std::string KovrenaExecuteJSON::corpoPost(const char* documentos, bool emArray) {
    return corpoPost(documentos, nullptr, emArray);
}

std::string KovrenaExecuteJSON::corpoPost(const char* documentos, const json* valor, bool emArray) {
    std::string corpo = emArray ? "[" : "";
    try {
        json lido;
        if (!valor) {
            lido = leJSON(documentos ? documentos : "");
            valor = &lido;
        }
        escreveCorpo(*valor, corpo);
    } catch (...) {
        // Several documents, or a text that is not one JSON value: as it came.
        corpo = emArray ? "[" : "";
        if (documentos) corpo += documentos;
    }
    if (emArray) corpo += ']';
    return corpo;
}

std::string KovrenaExecuteJSON::queryConsulta(const char* documentos) {
    json valor = leJSON(documentos ? documentos : "");
    if (!valor.is_object()) throw std::runtime_error("consulta nao e um objeto JSON");
    std::string query;
    for (const ParametroConsulta& p : PARAMETROS) {
        const json* membro = nullptr;
        auto g = valor.find(p.grupo);
        if (g != valor.end() && g->is_object()) {
            auto m = g->find(p.nome);
            if (m != g->end()) membro = &*m;
        } else if (p.obrigatorio) {
            throw std::runtime_error(std::string("grupo ausente: ") + p.grupo);
        }
        std::string escrito;
        bool ok = false;
        if (membro && p.numero) {
            int64_t n = 0;
            ok = inteiro(*membro, p.bits64 ? I64_MIN : I32_MIN, p.bits64 ? I64_MAX : I32_MAX, n);
            if (ok) escrito = std::to_string(n);
        } else if (membro && membro->is_string()) {
            ok = true;
            escrito = codificaQuery(membro->get<std::string>());
        }
        if (!ok) {
            if (p.obrigatorio) throw std::runtime_error(std::string("membro ausente ou invalido: ") + p.nome);
            continue;
        }
        query += query.empty() ? "?" : "&";
        query += p.nome;
        query += '=';
        query += escrito;
    }
    return query;
}

int KovrenaExecuteJSON::falhaEnvio(EnviaHTTPNew* http, int codigo) {
    Logger.loga(Log::APP, Log::ERRO, 0, "%s::enviaWS - Erro %d ao comunicar com o Kovrena (%s)", nomeCliente, codigo,
                http->getUrl() ? http->getUrl() : "");
    return -4;
}

int KovrenaExecuteJSON::enviaWS(EnviaHTTPNew* http, char** resposta) {
    if (!http || !resposta) return -4;
    const std::string texto = juntaDocumentos();
    int tamanho = 0;

    if (tipo == GET_CONSULTA) {
        std::string query;
        try {
            query = queryConsulta(texto.c_str());
        } catch (const std::exception& e) {
            Logger.loga(Log::APP, Log::ERRO, 0, "%s::enviaWS - Excecao: %s", nomeCliente, e.what());
            return -1;
        } catch (...) {
            Logger.loga(Log::APP, Log::ERRO, 0, "%s::enviaWS - Excecao desconhecida", nomeCliente);
            return -1;
        }
        int codigo = -1;
        if (http->GetQueryString(query.c_str(), query.size(), resposta, &tamanho, &codigo) != 0)
            return falhaEnvio(http, codigo);
        return 1;
    }

    int r;
    if (tipo == GET_DADOS) {
        r = http->GetJson(nullptr, nullptr, texto.c_str(), texto.size(), resposta, &tamanho);
    } else {
        std::string corpo = corpoPost(texto.c_str(), valorUnico(), tipo == POST_ARRAY);
        r = http->PostJson(nullptr, nullptr, corpo.c_str(), corpo.size(), resposta, &tamanho);
    }
    if (r != 0) return falhaEnvio(http, http->codigoRetornoCurl);
    return 1;
}

int KovrenaExecuteJSON::trataRetorno(char* resposta) {
    if (tipo == GET_DADOS) {
        Elemento* item = new Elemento("MensagemItem", "0");
        item->insere(new Elemento("Mensagem", resposta ? resposta : ""));
        item->insere(new Elemento("Codigo", "100"));
        item->insere(new Elemento("Descricao", "Resposta recebida"));
        arvore->insere(item);
        Logger.loga(Log::APP, Log::INFO, 2, "%s::trataRetorno /Encabezado/CodMensaje=100", nomeCliente);
        Logger.loga(Log::APP, Log::INFO, 2, "%s::trataRetorno /Encabezado/DescMensaje=Resposta recebida", nomeCliente);
        return 1;
    }

    DocumentoJSON documento;
    if (resposta) documento.carregaDocumento(resposta);
    const char* codigo = documento.jpath("/Encabezado/CodMensaje");
    const char* descricao = documento.jpath("/Encabezado/DescMensaje");
    json lista = documento.jpathNodo(caminhoLista);
    if (!codigo || !descricao || !lista.is_array()) return 1;

    Elemento* item = new Elemento("MensagemItem", "0");
    item->insere(new Elemento("Mensagem", resposta));
    item->insere(new Elemento("Codigo", codigo));
    item->insere(new Elemento("Descricao", descricao));
    Logger.loga(Log::APP, Log::INFO, 2, "%s::trataRetorno /Encabezado/CodMensaje=%s", nomeCliente, codigo);
    Logger.loga(Log::APP, Log::INFO, 2, "%s::trataRetorno /Encabezado/DescMensaje=%s", nomeCliente, descricao);
    Elemento* documentos = new Elemento("Documentos", "0");
    int i = 0;
    for (const json& entrada : lista) {
        std::string texto;
        try {
            texto = entrada.dump();
        } catch (...) {
            // Not valid UTF-8 cannot be written back: the entry stays without value.
        }
        if (Logger.registra(Log::INFO, 2))
            Logger.loga(Log::APP, Log::INFO, 2, "%s::trataRetorno /Encabezado%s[%d]=%s", nomeCliente, caminhoLista,
                        i, mascaraSegredos(texto.c_str()).c_str());
        i++;
        documentos->insere(new Elemento("Documento", texto.empty() ? nullptr : texto.c_str()));
    }
    item->insere(documentos);
    arvore->insere(item);
    return 1;
}
