/*
 * Settles the fate of a DE whose reply was lost, by asking the service about its CDC, and records
 * beforehand what that question will need. registraLoteDE stores a ledger row for the DEs of a
 * batch before the batch leaves. Later the ledger calls back through the functions that
 * defineTratamentosDE registers, so that registration has to come first: one rebuilds the document
 * from its row and asks through consultaCDC, the other queues the voiding of its number. The CDC
 * ties document, row and reply entry together, and ComunicaSituacaoDE finally presents the outcome
 * in the form of a reply.
 */
#include "service/consulta_cdc.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "documents/leitura_resposta.h"
#include "foundation/documento_json.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "ledger/controle_sequencial.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/registros_incertos.h"
#include "service/documento_de.h"
#include "service/documento_generico.h"
#include "service/gerente_documentos.h"
#include "service/registro_envio.h"
#include "sifen/de.h"

using nlohmann::json;

namespace {

// The state of the local contingency receipt: never the service's word.
const char* const ESTADO_CONTINGENCIA = "99";

// The identification group of the DE's request (completed or as given).
// A batch of one DE request (what a batch's DE is kept as) stands for that DE.
json idDocumento(DocumentoGeral* d) {
    DocumentoDE* de = dynamic_cast<DocumentoDE*>(d);
    if (!de && d->tipo() != DOC_DE_LOTE) return nullptr;
    const char* texto = d->dados();
    // The document's own text comes first; while there is none, the DE's constructor still holds
    // the request it was given.
    if (!texto && de && de->construtor() && de->construtor()->documentoEntrada)
        texto = de->construtor()->documentoEntrada->dados();
    if (!texto || !DocumentoJSON::aninhamentoAceitavel(texto)) return nullptr;
    // With exceptions turned off, malformed text gives a discarded value, which is neither array
    // nor object and so ends in the null result below.
    json j = json::parse(texto, nullptr, false);
    // For a batch, [{...}] yields its one element; two or more elements yield a null value,
    // because no single DE could stand for them.
    if (!de) j = j.is_array() && j.size() == 1 ? j[0] : json();
    if (!j.is_object()) return nullptr;
    // The group may sit inside an EnvioPY wrapper or directly in the object. g refers into j, so
    // the result is copied out on return.
    const json& g = j.contains("EnvioPY") ? j["EnvioPY"] : j;
    if (!g.is_object() || !g.contains("IdDocumento") || !g["IdDocumento"].is_object()) return nullptr;
    return g["IdDocumento"];
}

// Reads a member given either as text or as a number: "001" keeps its zeros, 15 becomes "15".
// Absent and null both read as "", which callers treat as missing.
std::string texto(const json& id, const char* membro) {
    auto m = id.find(membro);
    if (m == id.end() || m->is_null()) return "";
    return m->is_string() ? m->get<std::string>() : m->dump();
}

// A whole decimal number of at most 18 digits; -1 otherwise.
long long numero(const std::string& t) {
    // Eighteen digits always fit a long long, so atoll cannot overflow. "007" gives 7; a sign, a
    // blank or "12.0" gives -1. Zero passes here, and the callers refuse it where a positive
    // number is needed.
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return -1;
    return atoll(t.c_str());
}

bool cdcValido(const std::string& c) {
    return c.size() == 44 && c.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// An empty result means the document cannot be asked for. The type is tested first, so other kinds
// of document are turned away before their text is parsed.
std::string cdcConsultavel(DocumentoGeral* d) {
    if (!d || (d->tipo() != DOC_DE && d->tipo() != DOC_DE_ENVIOPY && d->tipo() != DOC_DE_ENVIOPY_CONTINGENCIA &&
               d->tipo() != DOC_DE_LOTE))
        return std::string();
    json id = idDocumento(d);
    std::string c = id.is_object() ? texto(id, "DescCDC") : "";
    return cdcValido(c) ? c : std::string();
}

// Fills a ledger row from the DE's request. On false the row must not be used, even though its
// series key may already have been written.
bool linhaDoDE(DocumentoGeral* d, LinhaLivro* l) {
    const std::string cdc = cdcConsultavel(d);
    json id = cdc.empty() ? json() : idDocumento(d);
    if (!id.is_object()) return false;
    const long long n = numero(texto(id, "NumDocumento"));
    long long tipo = numero(texto(id, "CodTipoDocumento"));
    // A missing or unreadable type counts as 1 for the row and its voiding event;
    // pedidoConsultaCDC is stricter and makes no request without a type.
    if (tipo <= 0) tipo = 1;
    const std::string timbrado = texto(id, "NumTimbrado"), estabelecimento = texto(id, "CodEstablecimiento"),
                      ponto = texto(id, "CodPuntoExpedicion"), serie = texto(id, "DescSerie");
    l->chaveSerie = chaveSerieDE(d->RUC(), estabelecimento.c_str(), ponto.c_str(), timbrado.c_str(),
                                 d->ambiente() == 1 ? 1 : 2, serie.c_str());
    if (n <= 0 || l->chaveSerie.empty()) return false;
    l->numero = n;
    l->tipo = LIVRO_DE;
    l->emissor = d->RUC();
    l->ambiente = d->ambiente() == 1 ? 1 : 2;
    // Just the row's series field turns an empty series into "00"; the series key and the voiding
    // event receive the text as it was read.
    l->serie = serie.empty() ? "00" : serie;
    l->chaveConsulta = cdc;
    // The voiding event is built now, while the request's fields are at hand, because inutilizaDE
    // works from the row alone.
    l->inutilizacao = eventoInutilizacaoDE(timbrado, estabelecimento, ponto, serie, (unsigned long long)n, tipo,
                                           "Documento reemplazado por falla de comunicación.");
    return true;
}

// True lets the batch be sent. On false, registros is empty and the batch carries error 999 with
// the cause.
bool registraLoteDE(const char* pasta, DocumentoGeral* lote, std::vector<std::string>* registros) {
    registros->clear();
    const char* texto = lote ? lote->dados() : nullptr;
    // In the order the host wrote it: the request leaves as it came.
    nlohmann::ordered_json lista = texto && DocumentoJSON::aninhamentoAceitavel(texto)
                                       ? nlohmann::ordered_json::parse(texto, nullptr, false)
                                       : nlohmann::ordered_json();
    // An empty falha means that all is well so far; the first cause found stops the loop and the
    // steps after it.
    std::string falha;
    if (!lista.is_array() || lista.empty()) falha = "el lote no trae documentos";
    // A stored batch of one DE is marked as a single DE is: its mark
    // stands for it.
    if (lote->estaPendente() && lista.size() == 1 && !cdcConsultavel(lote).empty()) return true;
    DocumentoGenerico fabrica;
    // A DE's row is found by its series and number: a second DE under the
    // same would take the first one's row, and the first could no longer
    // be asked for.
    std::set<std::pair<std::string, long long>> numeros;
    // Every DE's row in one commit: whoever settles a row takes the stored
    // batch it came from out of the store, so a batch recorded in part
    // would lose the DEs that have no row.
    auto registra = [&] {
        for (size_t i = 0; falha.empty() && i < lista.size(); i++) {
            // Each DE is kept as a batch of its own: sent again, if ever, as
            // the host wrote it (never numbered anew).
            std::string t = "[" + lista[i].dump() + "]";
            // The text is passed as writable characters and used again below as the row's stored
            // text.
            std::unique_ptr<DocumentoGeral> de(fabrica.novoDocumento(&t[0]));
            std::string r;
            if (!de || cdcConsultavel(de.get()).empty() || pedidoConsultaCDC(de.get()).empty()) {
                // Both tests are needed: the first covers the CDC, the second the fields that the
                // query filters by.
                falha = "el documento " + std::to_string(i + 1) +
                        " no trae DescCDC, NumDocumento, NumTimbrado y CodPuntoExpedicion para consultarlo si la "
                        "respuesta se pierde";
            } else if (LinhaLivro l; linhaDoDE(de.get(), &l) && !numeros.emplace(l.chaveSerie, l.numero).second) {
                // Two DEs with the same series key and number 15 collide here, as the second
                // emplace inserts nothing. A DE for which linhaDoDE fails skips this test and goes
                // on to the recording step.
                falha = "el documento " + std::to_string(i + 1) + " repite el número de otro documento del lote";
            } else if (!gravaRegistroEnvioDoLote(pasta, de.get(), t, lote->parametrosUsuario(),
                                                 lote->estaPendente() ? lote->nome() : nullptr, &r)) {
                falha = "el documento " + std::to_string(i + 1) + " no pudo registrarse (" +
                        (de->mensagemErro() ? de->mensagemErro() : "") + ")";
            } else {
                registros->push_back(r);
                etapaPendentes("registro_do_lote");
            }
        }
        return falha.empty();
    };
    if (falha.empty()) {
        // A refusal inside registra has already left its own cause in falha, so only a failed
        // start or commit of the block is named here.
        const FalhaEmBloco f = gravaEmBloco("registraLoteDE", registra);
        if (f == FalhaEmBloco::INICIO) falha = "el registro de números no está disponible";
        else if (f == FalhaEmBloco::CONFIRMACAO) falha = "el registro de números no pudo confirmarse";
    }
    if (falha.empty()) return true;
    // Nothing of it was committed.
    registros->clear();
    Logger.loga(Log::APP, Log::ERRO, 0, "registraLoteDE - lote de DE nao enviado: %s", falha.c_str());
    lote->configuraErro(999, ("Rechazo: lote de DE no enviado: " + falha + ".").c_str());
    return false;
}

namespace {

// Rebuilds the DE from the text kept in the row. Its CDC must equal the row's, otherwise the
// answer about one DE would settle the row of another.
SituacaoChave consultaDE(void* contexto, const LinhaLivro& l) {
    std::string texto = l.documento;
    DocumentoGenerico fabrica;
    std::unique_ptr<DocumentoGeral> d(texto.empty() ? nullptr : fabrica.novoDocumento(&texto[0]));
    if (!d || cdcConsultavel(d.get()) != l.chaveConsulta) {
        // Nothing to ask with: the row waits.
        SituacaoChave r;
        r.resultado = SituacaoChave::INDEFINIDA;
        return r;
    }
    d->origemPendente();
    // contexto must point to a GerenteDocumentos: the cast checks nothing.
    return consultaCDC(*static_cast<GerenteDocumentos*>(contexto), d.get(), l.envioMs);
}

// The number's voiding event joins the pending folder (durably), to be sent
// by the resend like any other event.
bool inutilizaDE(void*, const std::string& raiz, const LinhaLivro& l) {
    if (raiz.empty() || l.inutilizacao.empty() || l.numero <= 0) return false;
    // The name depends on the series key and the number alone, so repeated requests for one number
    // aim at the same file.
    const std::string nome = "InutilizacionDE_" + l.chaveSerie + "_" + std::to_string(l.numero) + ".xml";
    const std::string conteudo = conteudoPendente(l.inutilizacao.c_str(), "");
    if (criaArquivoExclusivo(raiz, nome, conteudo.data(), conteudo.size(), true, nullptr) < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "inutilizaDE - falha ao gravar %s/%s", raiz.c_str(), nome.c_str());
        return false;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "inutilizaDE - numero %lld para inutilizar: %s", l.numero, nome.c_str());
    return true;
}

}  // namespace

void defineTratamentosDE() {
    static std::once_flag feito;
    // Repeated or simultaneous calls are fine: one caller registers, and the others wait until it
    // is done.
    std::call_once(feito, [] {
        TratamentoLivro t;
        t.consulta = consultaDE;
        t.inutiliza = inutilizaDE;
        defineTratamentoLivro(LIVRO_DE, t);
    });
}

// Builds the query that finds the DE by its number, or "" when a required field is missing.
std::string pedidoConsultaCDC(DocumentoGeral* d) {
    json id = idDocumento(d);
    if (!id.is_object()) return std::string();
    const long long n = numero(texto(id, "NumDocumento"));
    const long long tipo = numero(texto(id, "CodTipoDocumento"));
    const std::string timbrado = texto(id, "NumTimbrado"), ponto = texto(id, "CodPuntoExpedicion");
    if (n <= 0 || tipo <= 0 || timbrado.empty() || ponto.empty() || !d->RUC()[0]) return std::string();
    // Equal first and last numbers narrow the range to one, as 15 to 15. The filters carry neither
    // the CDC nor the establishment, so leSituacaoCDC still has to pick the right entry from the
    // reply.
    json filtros = {{"NumDocumentoInicial", n}, {"NumDocumentoFinal", n}, {"CodTipoDocumento", tipo},
                    {"NumTimbrado", timbrado}, {"CodPuntoExpedicion", ponto}};
    const std::string serie = texto(id, "DescSerie");
    if (!serie.empty()) filtros["DescSerie"] = serie;
    // RUC, integration code and environment name the company it is asked for.
    json pedido = {{"Filtros", filtros}, {"RUC", d->RUC()}, {"tpAmb", std::to_string(d->ambiente() == 1 ? 1 : 2)}};
    if (d->CI()[0]) pedido["CodIntegracion"] = d->CI();
    return pedido.dump();
}

// Turns the reply into a verdict on one CDC. Without a reply, r goes back as constructed, with the
// service's failure text if there is one.
SituacaoChave leSituacaoCDC(GerenteComunica* com, const std::string& cdc, long long envioMs) {
    SituacaoChave r;
    if (!com || com->status() == GerenteComunica::STATUS_OFFLINE) {
        if (com) r.mensagem = com->falhaDoServico();
        return r;
    }
    // From here on there is a reply, but doubt is the starting point: only a firm reading below
    // changes it, and a return without one leaves the DE undecided.
    r.resultado = SituacaoChave::INDEFINIDA;
    r.status = com->codigo();
    RespostaLida lida;
    lida.codigo = com->codigo();
    lida.nomeia = Nomeia::NINGUEM;
    lida.recibo = false;
    lida.emProcessamento = emProcessamento(envioMs);
    // This first reading judges the reply as a whole, before any entry has been tied to the CDC.
    if (leResposta(Estrada::CONSULTA_PY, lida) == Leitura::NUNCA_RECEBIDA) {
        r.resultado = SituacaoChave::DESCONHECIDA;
        r.mensagem = com->mensagem() ? com->mensagem() : "";
        return r;
    }
    if (com->status() != GerenteComunica::STATUS_PROCESSADO) return r;
    for (int i = 0; i < com->quantidadeDocumentoRetornado(); i++) {
        ItemRetorno* item = (ItemRetorno*)com->listaDocumentoRetorno()->peek(i);
        char* t = item ? item->dadosDocumento() : nullptr;
        std::string entrada = t ? t : "";
        // dadosDocumento hands over an allocated text, so it is copied before being released;
        // freeing a null pointer does nothing.
        free(t);
        json e = DocumentoJSON::aninhamentoAceitavel(entrada.c_str()) ? json::parse(entrada, nullptr, false) : json();
        if (!e.is_object() || texto(e, "NumCDC") != cdc) continue;
        const std::string estado = texto(e, "CodEstadoDocumento");
        // An entry with no state, or with the local contingency one, proves nothing, so the search
        // goes on.
        if (estado.empty() || estado == ESTADO_CONTINGENCIA) continue;
        // The service's entry for this very CDC.
        lida.nomeia = Nomeia::ESTE;
        lida.recibo = true;
        // The second reading adds that an entry names this DE. Anything short of CONHECIDA leaves
        // the result undecided.
        if (leResposta(Estrada::CONSULTA_PY, lida) != Leitura::CONHECIDA) return r;
        r.resultado = SituacaoChave::CONHECIDA;
        r.recibo = entrada;
        // Until now status held the code of the whole reply. It is cleared so that an entry
        // without return details does not pass that code off as the DE's own.
        r.status = 0;
        r.mensagem.clear();
        // When the member is absent the reference binds to a temporary null value, which lives as
        // long as the reference does.
        const json& retornos = e.contains("RetornosKovrena") ? e["RetornosKovrena"] : json();
        if (retornos.is_array() && !retornos.empty() && retornos[0].is_object()) {
            // Read as a send reads its entry: leading digits, 0 without.
            const std::string c = texto(retornos[0], "CodRetorno");
            // "0260" becomes 260, and an empty text becomes 0.
            r.status = atoi(c.c_str());
            r.mensagem = texto(retornos[0], "DescRetorno");
        }
        return r;
    }
    // No entry matched: the result stays undecided and keeps the reply's code in status.
    return r;
}

SituacaoChave consultaCDC(GerenteDocumentos& destino, DocumentoGeral* d, long long envioMs) {
    SituacaoChave r;
    const std::string cdc = cdcConsultavel(d);
    std::string texto = cdc.empty() ? std::string() : pedidoConsultaCDC(d);
    if (texto.empty()) {
        // Nothing to ask with: it stays as it is.
        Logger.loga(Log::APP, Log::ERRO, 0, "consultaCDC - DE sem CDC, numero, timbrado ou RUC para consultar");
        r.resultado = SituacaoChave::INDEFINIDA;
        return r;
    }
    ConsultaEnviada enviada = enviaConsulta(destino, std::move(texto), "consultaCDC", cdc);
    if (!enviada.documento) return r;
    // com is borrowed from enviada, which must stay alive until the end of the function.
    GerenteComunica* com = enviada.com.get();
    r = leSituacaoCDC(com, cdc, envioMs);
    // Indexed by the result, so the order must follow the values of the enumeration. FALHOU has no
    // name here and is handled before the lookup.
    static const char* const nomes[] = {"desconhecido (0420)", "conhecido", "indefinido"};
    if (r.resultado == SituacaoChave::FALHOU)
        Logger.loga(Log::APP, Log::ERRO, 0, "consultaCDC - sem resposta para %s", cdc.c_str());
    else
        Logger.loga(Log::APP, Log::INFO, 2, "consultaCDC - %s %s (%d)", cdc.c_str(), nomes[r.resultado], r.status);
    // The list can be emptied now because r holds its own copies of the receipt and message.
    if (com) com->limpaListaRetorno();
    return r;
}

ComunicaSituacaoDE::ComunicaSituacaoDE(DocumentoGeral* d, const SituacaoChave& s, const std::string& motivo) {
    if (s.resultado != SituacaoChave::CONHECIDA) {
        // Both outcomes look offline to the caller; this flag tells an undecided answer apart from
        // the others.
        situacaoIndefinida = s.resultado == SituacaoChave::INDEFINIDA;
        statusLote = STATUS_OFFLINE;
        falhaServico = motivo;
        return;
    }
    statusLote = STATUS_PROCESSADO;
    // Code 100 speaks for the reply as a whole; the DE's own code and message travel in its item
    // below.
    configuraRetorno(100, "Documentos procesados");
    DocumentoRecibo* recibo = new DocumentoRecibo();
    std::string t = s.recibo;
    recibo->carregaDados(&t[0]);
    recibo->copiaParametros(d);
    ItemRetorno* item = new ItemRetorno(recibo, s.status, s.mensagem.c_str());
    // Links the item to the document that was asked about, so the outcome can be matched to it.
    item->setDocumentoOrigem(d);
    listaRetorno->put(item);
}
