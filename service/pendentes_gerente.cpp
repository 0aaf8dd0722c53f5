// The manager's pending documents: the resend timer, the resend pass, the
// count and the reports of the store and of its error folder.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/alertas.h"
#include "config/configura.h"
#include "config/estado.h"
#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "documents/leitura_resposta.h"
#include "foundation/createxml.h"
#include "foundation/datahora.h"
#include "foundation/documento_json.h"
#include "foundation/fila.h"
#include "foundation/json_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/threads.h"
#include "ledger/doc_pendentes_erro.h"
#include "ledger/documento.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/pastas_pendentes.h"
#include "service/consulta_cdc.h"
#include "service/documento_de.h"
#include "service/documento_generico.h"
#include "service/documento_nfce.h"
#include "service/envio_marcado.h"
#include "service/gerente_documentos.h"
#include "service/registro_envio.h"
#include "service/rps_incerto.h"
#include "transmission/comunica_kovrena_json.h"
#include "transmission/gerente_comunica.h"
#include "transmission/venda_incerta.h"

namespace {

const unsigned long ORCAMENTO_PASSO_SEGUNDOS = 60;
// A caller's pass: about 150 documents at the pause below.
const unsigned long ORCAMENTO_CHAMADOR_SEGUNDOS = 300;
const unsigned long PAUSA_APOS_ENVIO_MS = 2000;

// One document read back from the store, named by its file's content hash.
struct Candidato {
    DocumentoGeral* documento;
    std::string hash;
    std::string caminho;   // the stored file
};

// The document a stored file holds (caller owns), or NULL when the file
// cannot be read. The wrapper is split by the store's own rule, so a result
// appended by an earlier move never becomes part of the document.
DocumentoGeral* leDocumentoArmazenado(Documento* arquivo) {
    char* conteudo = arquivo ? arquivo->dados() : nullptr;
    if (!conteudo) return nullptr;
    char* texto = nullptr;
    char* parametros = nullptr;
    separaDocumentoPendente(conteudo, &texto, &parametros);
    free(conteudo);
    DocumentoGeral* d = nullptr;
    if (texto) {
        DocumentoGenerico fabrica;
        d = fabrica.novoDocumento(texto);
        if (d && parametros) d->carregaParametrosUsuario(parametros);
    }
    free(texto);
    free(parametros);
    return d;
}

// What an answer read for a stored document says of it, by its country's
// road (see leResposta); recibo: the receipt's text (NULL: none). A
// receipt answers only for the document it names: a Paraguayan one by CDC,
// a Brazilian one by access key (item: the send's answer, when there is
// one). A discard or a voiding reads as an event.
Leitura leituraDoEnvio(DocumentoGeral* d, int status, int codigoLote, const char* recibo, ItemRetorno* item = nullptr) {
    RespostaLida r;
    r.codigo = status;
    r.codigoLote = codigoLote;
    r.recibo = recibo != nullptr;
    const bool py = d && tipoParaguaio(d->tipo());
    if (py) r.nomeia = reciboNomeiaCDC(recibo, cdcConsultavel(d));
    DocumentoRecibo* doRecibo = item ? dynamic_cast<DocumentoRecibo*>(item->documento()) : nullptr;
    if (doRecibo && d && !py) r.nomeia = doRecibo->nomeiaChave(chaveConsultavel(d));
    const bool evento = d && (d->tipo() == DOC_DESCARTA || d->tipo() == DOC_INUTILIZACAO);
    return leResposta(py ? Estrada::ENVIO_PY : evento ? Estrada::EVENTO_BR : Estrada::ENVIO_BR, r);
}

std::string textoResultado(int codigo, const char* mensagem) {
    std::string r = "\n<Resultado><Codigo>" + std::to_string(codigo) + "</Codigo><Mensagem>";
    // The message comes from the service: it is escaped so that the file
    // stays well-formed for whoever reads the error folder.
    for (const char* p = mensagem ? mensagem : ""; *p; p++) {
        switch (*p) {
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '&': r += "&amp;"; break;
            default: r += *p;
        }
    }
    return r + "</Mensagem></Resultado>";
}

void alertaIdade(DocumentoGeral* d) {
    Relogio* emissao = d->dataEmissao();
    if (!emissao || !emissao->definido()) return;
    Relogio agora;
    agora.atual();
    long long idade = (long long)agora.segundos() - (long long)emissao->segundos();
    const char* prazo = idade > 86400 ? "mais de 1 dia pendente" : idade > 43200 ? "mais de 12 horas pendente" : nullptr;
    if (!prazo) return;
    switch (d->tipo()) {
        case DOC_NFCE:
        case DOC_NFCE_CONTINGENCIA:
        case DOC_NFE: {
            DocumentoNFCe* n = dynamic_cast<DocumentoNFCe*>(d);
            char* chave = n ? n->chave() : nullptr;
            alertaGlobal.insere(0, "Documento %s com chave %s - %s", d->descricaoTipo(), chave ? chave : "", prazo);
            break;
        }
        case DOC_NFSE:
        case DOC_NFSE_CONTINGENCIA:
            alertaGlobal.insere(0, "Documento %s - %s", d->descricaoTipo(), prazo);
            break;
        default:
            break;
    }
}

// A JSON string (RFC 8259): the report carries texts that came from input,
// whole (a NUL inside a value is written as \u0000, not where the text ends).
void jsonTexto(std::string& saida, const std::string& valor) {
    saida += textoJSON(valor);
}

void jsonMembro(std::string& saida, const char* nome, const std::string& valor) {
    saida += ',';
    jsonTexto(saida, nome);
    saida += ':';
    jsonTexto(saida, valor);
}

void jsonMembro(std::string& saida, const char* nome, const char* valor) {
    jsonMembro(saida, nome, std::string(valor ? valor : ""));
}

// A member's value as plain text: a string unescaped, anything else as JSON.
std::string valorJSON(DocumentoJSON& doc, const char* caminho) {
    nlohmann::json v = doc.jpathNodo(caminho);
    if (v.is_null()) return std::string();
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// An NF-e's own dhEmi, offset and all; any other document's parsed date.
std::string textoDataEmissao(DocumentoGeral* d, Relogio* emissao) {
    DocumentoNFCe* n = dynamic_cast<DocumentoNFCe*>(d);
    std::string t = n ? n->dataEmissaoComFuso() : std::string();
    return t.empty() ? std::string(emissao->formata(0)) : t;
}

std::string entradaJSON(DocumentoGeral* d, const std::string& hash) {
    // An event names its kind in Tipo: one member per name, with the value a
    // reader of the report always took (the last of the two it once held).
    std::string tipo = d->descricaoTipo() ? d->descricaoTipo() : "";
    std::vector<std::pair<const char*, std::string>> evento;
    if (d->tipo() == DOC_EVENTO_PY) {
        char* texto = d->dados();
        DocumentoJSON doc;
        if (texto && doc.carregaDocumento(texto)) {
            std::string codigo = valorJSON(doc, "/CodTipoEvento");
            if (codigo == "1") {
                tipo = "EventoCancelacion";
                evento.push_back({"Chave", valorJSON(doc, "/DatosEventoEspecifico/EventoCancelacion/NumCDC")});
            } else if (codigo == "2") {
                tipo = "EventoInutilizacion";
                evento.push_back({"NumDocumentoInicial",
                                  valorJSON(doc, "/DatosEventoEspecifico/EventoInutilizacion/NumDocumentoInicial")});
            }
        }
    }
    std::string e = "{";
    jsonTexto(e, "Tipo");
    e += ':';
    jsonTexto(e, tipo);
    jsonMembro(e, "Nome", hash);
    Relogio* emissao = d->dataEmissao();
    if (emissao && emissao->definido()) jsonMembro(e, "DataEmissao", textoDataEmissao(d, emissao));
    if (d->tipo() == DOC_DE_ENVIOPY || d->tipo() == DOC_DE_ENVIOPY_CONTINGENCIA) {
        DocumentoDE* de = dynamic_cast<DocumentoDE*>(d);
        char* chave = de ? de->chave() : nullptr;
        jsonMembro(e, "Chave", chave ? chave : "");
    }
    for (const auto& m : evento) jsonMembro(e, m.first, m.second);
    return e + "}";
}

// The receipt of a stored document the service has taken, kept beside its
// root before the file goes (see guardaAutorizado); *guardado: its path.
bool guardaRecibo(const std::string& caminho, const char* recibo, std::string* guardado) {
    const std::string c = expandePendentes(caminho.c_str());
    const size_t barra = c.find_last_of('/');
    if (barra == std::string::npos || barra + 1 >= c.size()) return false;
    return guardaAutorizado(c.substr(0, barra), c.substr(barra + 1), recibo ? recibo : "", guardado);
}

// The receipt no outbox could take: the ledger keeps it, and the stored
// file may go, never to be sent again (see guardaRetornoEntregue);
// *registro: its row.
bool guardaReciboNoLivro(const std::string& caminho, const std::string& hash, int status, const char* recibo,
                         std::string* registro) {
    const std::string c = expandePendentes(caminho.c_str());
    const size_t barra = c.find_last_of('/');
    const bool ok = barra != std::string::npos && barra + 1 < c.size() &&
                    guardaRetornoEntregue(c.substr(0, barra), c.substr(barra + 1), hash, status, recibo ? recibo : "",
                                          registro);
    if (ok)
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "GerenteDocumentos::processaPendentes - caixa de saida sem escrita: retorno de %s guardado no "
                    "livro (registro %s)",
                    hash.c_str(), registro->c_str());
    return ok;
}

}  // namespace

void GerenteDocumentos::verificaDocumentos() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::verificaDocumentos");
    contagemVerificacoes.fetch_add(1);
    unsigned long long agora = (unsigned long long)LeDataHoraRelogio(nullptr);
    long tempo = geral.config.ParametroValorNum("TEMPO_VERIFICACAO", 0);
    if (tempo > 0) intervaloReenvio = (unsigned long long)tempo;
    if (intervaloReenvio < 60) intervaloReenvio = 60;
    if (proximoReenvio == 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::verificaDocumentos - inicializando temporizador");
        proximoReenvio = agora + intervaloReenvio;
        // At start-up: what a process killed mid-emission left behind.
        std::lock_guard<std::mutex> a(mtxPendentes);
        // What it settles waits for the next caller's pass to report it.
        if (raizes.bloqueiaDocumentos()) {
            resolveRegistrosEnvio(*this, grupoPendentes.le_diretorio_grupo());
            raizes.liberaDocumentos();
        }
        return;
    }
    if (agora < proximoReenvio) return;
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::verificaDocumentos - enviarDocumentosPendentes");
    // A pass already running (a host's may take minutes) leaves the timer
    // due: the next minute tries again.
    if (processaPendentes(0, nullptr, false) == PASSAGEM_EM_CURSO) return;
    proximoReenvio = agora + intervaloReenvio;
}

int GerenteDocumentos::processaPendentes(int quantidade, char** retorno, bool paraChamador) {
    if (retorno) *retorno = nullptr;
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - ini");
    resolveDispositivosIncertos();
    // The housekeeping does not wait for another pass: its thread has the
    // rest of its round to do.
    std::unique_lock<std::mutex> a(mtxPendentes, std::defer_lock);
    if (paraChamador) {
        a.lock();
    } else if (!a.try_lock()) {
        Logger.loga(Log::APP, Log::INFO, 2,
                    "GerenteDocumentos::processaPendentes - outra passagem em curso: fica para depois");
        return PASSAGEM_EM_CURSO;
    }
    if (!raizes.bloqueiaDocumentos()) {
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::processaPendentes - finalizando - diretório bloqueado");
        return -1;
    }

    // What the pending folder used before a change of base folder still
    // holds joins the one in force: no pass would read it where it is.
    const std::string atual = pastaEmVigor();
    lembraPastaPendentes(atual);
    for (const PastaLevada& l : levaPastasAnteriores(atual)) {
        alertaGlobal.insere(0, "Pendentes da pasta anterior %s levados para %s: %d arquivo(s)%s", l.de.c_str(),
                            atual.c_str(), l.levados,
                            l.mantidos ? "; alguns mantidos lá (nome já usado na pasta em vigor; veja o log)" : "");
    }

    // Documents whose emission was cut short: known ones are reported,
    // unknown ones join this pass; so do the queries of RPS a process left
    // at the service.
    RegistrosEmVoo emVoo;
    resolveRegistrosEnvio(*this, grupoPendentes.le_diretorio_grupo(), &emVoo);
    recuperaRPSInterrompidos([this](DocumentoGeral* consulta) { return inserePendente(consulta) >= 0; });
    // A stored file whose reply the ledger keeps was delivered: it goes,
    // unsent. Unread, nothing may be sent.
    std::set<std::string> entreguesNoLivro;
    if (!hashesEntregues(&entreguesNoLivro)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::processaPendentes - livro ilegivel: nada enviado");
        raizes.liberaDocumentos();
        return -1;
    }
    // Only names are kept for the whole store; a document is read when its
    // turn comes, so a pass holds what it sends, whatever the store's size.
    std::vector<std::pair<std::string, std::string>> jaEntregues;   // hash, file
    std::vector<int> naFila;   // positions in the gathered list, in the store's order
    Fila* arquivos = raizes.buscaDocumentos();
    int n = Fila::length(arquivos);
    if (quantidade > 0 && quantidade < n) n = quantidade;
    naFila.reserve((size_t)n);
    for (int i = 0; i < n; i++) {
        Documento* arquivo = (Documento*)arquivos->peek(i);
        char* hash = arquivo ? arquivo->hash() : nullptr;
        if (!hash) continue;
        const std::string caminho = arquivo->caminhoArquivo() ? arquivo->caminhoArquivo() : "";
        if (entreguesNoLivro.count(hash)) {
            std::unique_ptr<DocumentoGeral> d(leDocumentoArmazenado(arquivo));
            if (!d) continue;
            if (d->tipo() != DOC_INDEFINIDO) {
                Logger.loga(Log::APP, Log::INFO, 2,
                            "GerenteDocumentos::processaPendentes - entregue, retorno no livro: %s", hash);
                jaEntregues.push_back({hash, caminho});
                continue;
            }
        }
        naFila.push_back(i);
    }
    for (auto& e : jaEntregues) {
        raizes.removeDocumento(&e.first[0]);
        desmarcaEnvio(e.second.c_str());
    }
    if (!entreguesNoLivro.empty()) {
        // Replies the ledger kept for a process that is gone reach the
        // outbox, which this pass's reply reports; a row whose file the
        // store still holds stays, or that file would be sent again. The
        // gathered list stays as it is: the pass walks it.
        std::set<std::string> naLoja, removidos;
        for (auto& e : jaEntregues) removidos.insert(e.first);
        for (int i = 0; i < Fila::length(arquivos); i++)
            if (Documento* a = (Documento*)arquivos->peek(i))
                if (const char* h = a->hash())
                    if (!removidos.count(h)) naLoja.insert(h);
        levaRetornosParaCaixa(atual, naLoja);
    }

    int entregues = 0;
    // Outbox copies of what this pass delivered: counted once, as delivered.
    std::set<std::string> guardadosDaPassagem;
    bool parar = false;
    std::string falhaServico;   // the pass stopped: the service was not reached
    size_t ficaram = 0;         // ... leaving these documents pending
    int paisParada = 0;         // ... while sending a document of this country
    // Documents left pending with no result for the host (an outcome the
    // service did not settle): named, so a pass that settled nothing never
    // reads as "nothing pending".
    std::string semDesfecho;
    int paisSemDesfecho = 0;
    auto ficouSemDesfecho = [&](DocumentoGeral* d, const std::string& chave, const std::string& causa, int pais) {
        const std::string k = chave.empty() ? std::string() : " " + chave;
        if (!semDesfecho.empty()) semDesfecho += "; ";
        semDesfecho += pais == 2 ? std::string(d->descricaoTipo()) + k + " queda pendiente: " + causa
                                 : std::string(d->descricaoTipo()) + k + " continua pendente: " + causa;
        if (!paisSemDesfecho) paisSemDesfecho = pais;
    };
    size_t proximo = 0;
    // The document's own receipt, read by a query by key: reported, then
    // removed, or filed with its refusal.
    auto conhecido = [&](Candidato& c, const SituacaoChave& s) {
        if (leituraDoEnvio(c.documento, s.status, 100, s.recibo.empty() ? nullptr : s.recibo.c_str()) ==
            Leitura::CONHECIDA) {
            // Kept until the next pass asks again.
            std::string guardado, registro;
            if (!guardaRecibo(c.caminho, s.recibo.c_str(), &guardado) &&
                !guardaReciboNoLivro(c.caminho, c.hash, s.status, s.recibo.c_str(), &registro))
                return;
            if (!guardado.empty()) guardadosDaPassagem.insert(guardado);
            anexaResultado(s.status, duplica(s.recibo.c_str()), std::string(), guardado, registro);
            raizes.removeDocumento(&c.hash[0]);
            entregues++;
        } else {
            anexaResultado(s.status, duplica(s.recibo.c_str()));
            std::string t = textoResultado(s.status, s.mensagem.c_str());
            raizes.moveDiretorio(&c.hash[0], (char*)"Erro", &t[0]);
        }
        desmarcaEnvio(c.caminho.c_str());
    };
    // The next stored document this pass may send, read now (documento
    // NULL: none left). One whose file cannot be read, a file no factory
    // knows, and one an open row or a query in processing stands for are
    // dealt with here, one at a time.
    auto leProximo = [&]() -> Candidato {
        while (proximo < naFila.size()) {
            Documento* arquivo = (Documento*)arquivos->peek(naFila[proximo++]);
            const char* lido = arquivo ? arquivo->hash() : nullptr;
            if (!lido) continue;
            const std::string hash = lido;
            const std::string caminho = arquivo->caminhoArquivo() ? arquivo->caminhoArquivo() : "";
            DocumentoGeral* d = leDocumentoArmazenado(arquivo);
            if (!d) continue;
            if (d->tipo() == DOC_INDEFINIDO) {
                Logger.loga(Log::APP, Log::ERRO, 0,
                            "GerenteDocumentos::processaPendentes - Documento indefinido [%s]",
                            expandePendentes(caminho.c_str()).c_str());
                delete d;
                // Into the error folder of the file's own root, the one the
                // error report and the purge read.
                std::string h = hash;
                raizes.moveDiretorio(&h[0], (char*)"Erro", nullptr);
                continue;
            }
            d->identifica(hash.c_str());
            d->origemPendente();
            if (d->tipo() == DOC_CONSULTA && rpsEmProcessamento(nomeRPSIncerto(d->docXML()))) {
                // The RPS's last copy may still be in processing at the
                // service: asked now, "never received" would send it again.
                Logger.loga(Log::APP, Log::INFO, 2,
                            "GerenteDocumentos::processaPendentes - RPS em processamento no servico, consulta "
                            "aguarda: %s",
                            hash.c_str());
                delete d;
                continue;
            }
            const bool numerado = numeradoNoEnvio(d);
            if (numerado ? emVoo.origens.count(hash) > 0 : emVoo.chaves.count(chaveConsultavel(d)) > 0) {
                // A row not yet settled stands for this document: a sale it
                // numbered would be sold twice, a copy sent blind could
                // reach the service twice.
                Logger.loga(Log::APP, Log::INFO, 2,
                            "GerenteDocumentos::processaPendentes - documento com registro em aberto, aguarda: %s",
                            hash.c_str());
                alertaIdade(d);
                delete d;
                continue;
            }
            return Candidato{d, hash, caminho};
        }
        return Candidato{nullptr, std::string(), std::string()};
    };
    // A caller's pass goes on until nothing is left to send or the service
    // stops answering, within a bound of its own; the housekeeping's keeps
    // its minute, so that the rest of its round is not held up.
    const unsigned long orcamento = paraChamador ? ORCAMENTO_CHAMADOR_SEGUNDOS : ORCAMENTO_PASSO_SEGUNDOS;
    Candidato seguinte{nullptr, std::string(), std::string()};   // read ahead, to know whether to pause
    unsigned long inicio = IniciaTimeoutSeg();
    while (!parar && !VerificaTimeoutSeg(inicio, orcamento)) {
        std::vector<Candidato> lote{seguinte.documento ? seguinte : leProximo()};
        seguinte = Candidato{nullptr, std::string(), std::string()};
        if (!lote[0].documento) break;
        const int paisLote = tipoParaguaio(lote[0].documento->tipo()) ? 2 : 1;
        // A document whose send an earlier pass marked may have reached the
        // service already: ask for it by key before sending it again. Each
        // send is marked on disk before it leaves.
        bool consultado = false;
        for (Candidato& c : lote) {
            std::string chave = chaveConsultavel(c.documento);
            // A stored input numbered at each send has no number of its own
            // yet: the ledger row of the number it takes stands for it.
            if (chave.empty() || numeradoNoEnvio(c.documento)) continue;
            if (envioMarcado(c.caminho.c_str(), c.hash.c_str())) {
                // Its last send may still be in processing at the service:
                // asked for only once the wait since it left is over.
                const long long envio = livroUltimoEnvio(chave);
                if (emProcessamento(envio)) {
                    Logger.loga(Log::APP, Log::INFO, 2,
                                "GerenteDocumentos::processaPendentes - enviado ha pouco, consultado apos a espera: %s",
                                c.hash.c_str());
                    consultado = true;
                    break;
                }
                SituacaoChave s = consultaChave(*this, chave, c.documento->ambiente(), c.documento->CNPJ(), envio);
                if (s.resultado == SituacaoChave::FALHOU) {
                    parar = true;
                    consultado = true;
                    falhaServico = s.mensagem;
                    paisParada = paisLote;
                    break;
                }
                if (s.resultado == SituacaoChave::INDEFINIDA) {
                    // Neither its receipt nor "never received": it may be
                    // authorised, so it is neither sent nor dropped.
                    Logger.loga(Log::APP, Log::ERRO, 0,
                                "GerenteDocumentos::processaPendentes - situacao indefinida (%d), mantido para a "
                                "proxima consulta: %s",
                                s.status, c.hash.c_str());
                    const std::string porque = s.mensagem.empty() ? std::to_string(s.status)
                                                                  : std::to_string(s.status) + " " + s.mensagem;
                    ficouSemDesfecho(c.documento, chave,
                                     paisLote == 2 ? "la consulta de su situación no fue concluyente (" + porque +
                                                         "); se consultará en el próximo reenvío"
                                                   : "a consulta da situação não foi conclusiva (" + porque +
                                                         "); será consultado no próximo reenvio",
                                     paisLote);
                    alertaIdade(c.documento);
                    consultado = true;
                    break;
                }
                if (s.resultado == SituacaoChave::CONHECIDA) {
                    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - ja recebido: %s (%d)",
                                c.hash.c_str(), s.status);
                    conhecido(c, s);
                    consultado = true;
                    break;
                }
                // Never received: it leaves again, its mark renewed first
                // so that the wait counts from this send.
                if (!marcaEnvio(c.caminho.c_str(), c.hash.c_str(), c.documento)) {
                    parar = true;
                    consultado = true;
                    break;
                }
            } else if (!marcaEnvio(c.caminho.c_str(), c.hash.c_str(), c.documento)) {
                // Unmarked, a send cut short would be sent blind again.
                parar = true;
                consultado = true;
                break;
            }
        }
        if (consultado) {
            if (parar) ficaram += lote.size();
            for (Candidato& c : lote) {
                if (parar) alertaIdade(c.documento);
                delete c.documento;
            }
            continue;
        }
        Fila fila;
        for (Candidato& c : lote) {
            Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - inserindo no envio: [%d]%s",
                        (int)c.documento->tipo(), c.hash.c_str());
            Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - grupo tipo %d",
                        (int)c.documento->tipo());
            fila.put(c.documento);
        }
        Logger.loga(Log::APP, Log::INFO, 2, "GerenteNovo::processaPendentes - enviando %d docs", (int)lote.size());
        std::unique_ptr<GerenteComunica> com(enviaListaDocumentos(&fila, false, true));
        std::vector<Candidato> restantes;
        const ComunicaSituacaoDE* situacao = dynamic_cast<const ComunicaSituacaoDE*>(com.get());
        if (situacao && situacao->indefinida()) {
            // A stored DE whose query by CDC told nothing conclusive: as a
            // document of indefinite outcome above, it stays and the pass
            // goes on.
            for (Candidato& c : lote) {
                // Its query's own words say which DE and why.
                if (!situacao->falhaDoServico().empty())
                    ficouSemDesfecho(c.documento, std::string(), situacao->falhaDoServico(), 2);
                alertaIdade(c.documento);
                delete c.documento;
            }
            continue;
        }
        if (com) {
            const int status = com->status();
            const int codigoLote = com->codigo();
            auto remove = [&](Candidato& c, bool loga) {
                if (loga)
                    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - removendo: %s", c.hash.c_str());
                raizes.removeDocumento(&c.hash[0]);
                desmarcaEnvio(c.caminho.c_str());
                entregues++;
            };
            auto moveErro = [&](Candidato& c, int codigo, const char* mensagem) {
                std::string t = textoResultado(codigo, mensagem);
                raizes.moveDiretorio(&c.hash[0], (char*)"Erro", &t[0]);
                desmarcaEnvio(c.caminho.c_str());
            };
            if (com->quantidadeDocumentoRetornado() == (int)lote.size()) {
                for (size_t j = 0; j < lote.size(); j++) {
                    ItemRetorno* item = (ItemRetorno*)com->listaDocumentoRetorno()->peek((int)j);
                    int s = item ? item->status() : 999;
                    DocumentoGeral* doc = lote[j].documento;
                    const bool temRecibo = item && item->documento();
                    char* reciboLido = temRecibo ? item->dadosDocumento() : nullptr;
                    const Leitura leitura =
                        leituraDoEnvio(doc, s, codigoLote, temRecibo ? (reciboLido ? reciboLido : "") : nullptr, item);
                    free(reciboLido);
                    if (item && item->flag(ItemRetorno::CREDENCIAIS_RECUSADAS)) {
                        // The company's keys kept it out, not its content:
                        // it stays, and goes once they are fixed.
                        anexaResultado(s, item->dadosDocumento());
                        restantes.push_back(lote[j]);
                        parar = true;
                        continue;
                    }
                    if (leitura == Leitura::DUPLICADA && !cdcConsultavel(doc).empty()) {
                        // The SET holds its CDC (an earlier copy may still be
                        // in processing): kept, marked, asked for by its CDC
                        // once the wait since this send is over.
                        restantes.push_back(lote[j]);
                        continue;
                    }
                    const std::string chave =
                        leitura == Leitura::DUPLICADA && !numeradoNoEnvio(doc) ? chaveConsultavel(doc) : std::string();
                    if (!chave.empty()) {
                        // "Duplicate": the service holds this key already, and
                        // what the host must get is its receipt. Asked for by
                        // key; until it is read the document stays, marked.
                        SituacaoChave q = consultaChave(*this, chave, doc->ambiente(), doc->CNPJ());
                        if (q.resultado == SituacaoChave::CONHECIDA) {
                            conhecido(lote[j], q);
                            delete doc;
                        } else {
                            restantes.push_back(lote[j]);
                        }
                        continue;
                    }
                    char* recibo = item ? item->dadosDocumento() : duplica("");
                    // A duplicate that cannot be asked for by key counts as delivered.
                    if (leitura == Leitura::CONHECIDA || leitura == Leitura::DUPLICADA) {
                        // Its receipt is kept before the file goes: a pass
                        // that dies before its reply is returned loses
                        // nothing. In the outbox, else in the ledger, which
                        // keeps the file from being sent again; kept
                        // nowhere, the file stays. A sale numbered by this
                        // send has its ledger row for that.
                        std::string guardado, registro;
                        if (!numeradoNoEnvio(lote[j].documento) &&
                            !guardaRecibo(lote[j].caminho, recibo, &guardado) &&
                            !guardaReciboNoLivro(lote[j].caminho, lote[j].hash, s, recibo, &registro)) {
                            Logger.loga(Log::APP, Log::ERRO, 0,
                                        "GerenteDocumentos::processaPendentes - retorno de %s nao guardado: mantido",
                                        lote[j].hash.c_str());
                            free(recibo);
                            restantes.push_back(lote[j]);
                            continue;
                        }
                        if (!guardado.empty()) guardadosDaPassagem.insert(guardado);
                        anexaResultado(s, recibo, std::string(), guardado, registro);
                        remove(lote[j], s != 105);
                    } else if (status == GerenteComunica::STATUS_OFFLINE || leitura == Leitura::INDEFINIDA ||
                               (item && item->flag(ItemRetorno::SITUACAO_INCERTA))) {
                        // The service was not reached (or asked for
                        // contingency): the document was not refused, it
                        // waits for the next pass.
                        // Nor one sent or asked for whose outcome was not read.
                        anexaResultado(s, recibo);
                        restantes.push_back(lote[j]);
                        parar = parar || status == GerenteComunica::STATUS_OFFLINE;
                        continue;
                    } else {
                        anexaResultado(s, recibo);
                        moveErro(lote[j], s, item ? item->mensagem() : nullptr);
                    }
                    delete lote[j].documento;
                }
            } else if (status == GerenteComunica::STATUS_PROCESSADO ||
                       status == GerenteComunica::STATUS_CONTINGENCIA_LOCAL) {
                Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - emitido");
                for (Candidato& c : lote) {
                    remove(c, true);
                    delete c.documento;
                }
            } else if (status == GerenteComunica::STATUS_NAO_PROCESSADO) {
                Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::processaPendentes - erro");
                for (Candidato& c : lote) {
                    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - movendo: %s", c.hash.c_str());
                    moveErro(c, codigoLote, com->mensagem());
                    delete c.documento;
                }
            } else {
                Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::processaPendentes - erro de emissao");
                parar = true;
                restantes = lote;
            }
            if (parar && status == GerenteComunica::STATUS_OFFLINE) {
                falhaServico = com->falhaDoServico();
                paisParada = paisLote;
            }
            // The pause paces the sends; after the last one nothing follows
            // and the caller would only wait for its reply.
            if (!parar) {
                seguinte = leProximo();
                if (seguinte.documento) AguardaMS(PAUSA_APOS_ENVIO_MS);
            }
            com->limpaListaRetorno();
        } else {
            restantes = lote;
        }
        if (parar) ficaram += restantes.size();
        for (Candidato& c : restantes) {
            alertaIdade(c.documento);
            delete c.documento;
        }
    }
    // What the pass did not reach stays too: the file read ahead and the
    // rest of the list.
    if (parar) ficaram += (seguinte.documento ? 1 : 0) + (naFila.size() - proximo);
    delete seguinte.documento;
    // A pass the service stopped says what it left pending: its reply is
    // never read as "nothing pending".
    if (!falhaServico.empty() && ficaram > 0) {
        const std::string n = std::to_string(ficaram);
        if (paisParada == 2)
            falhaServico += "; " + n + (ficaram == 1 ? " documento queda pendiente" : " documentos quedan pendientes") +
                            " para el próximo reenvío";
        else
            falhaServico += "; " + n +
                            (ficaram == 1 ? " documento continua pendente" : " documentos continuam pendentes") +
                            " para o próximo reenvio";
    }

    if (paraChamador) {
        // Outcomes settled after their host's reply count with what this
        // pass delivered: the int form tells them this once.
        std::vector<std::string> relatados;
        if (falhaServico.empty() && !semDesfecho.empty()) {
            falhaServico = paisSemDesfecho == 2 ? "Ningún documento pendiente fue resuelto: " + semDesfecho + "."
                                                : "Nenhum documento pendente foi resolvido: " + semDesfecho + ".";
            paisParada = paisSemDesfecho;
        }
        concluiRetornoReenvio(falhaServico, paisParada, &relatados);
        for (const std::string& r : relatados) entregues += guardadosDaPassagem.count(r) == 0;
    }
    if (paraChamador && retorno && retornoTexto) *retorno = duplica(retornoTexto);
    raizes.liberaDocumentos();
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::processaPendentes - finalizando");
    return entregues;
}

int GerenteDocumentos::quantidadeDocumentosPendentes() {
    std::lock_guard<std::mutex> a(mtxPendentes);
    int n = Fila::length(raizes.buscaDocumentos());
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::quantidadeDocumentosPendentes - %d", n);
    return n;
}

char* GerenteDocumentos::relatorioPendentes(int formato) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::relatorioPendentes - ini");
    if (formato != 1 && formato != 2) return nullptr;
    std::vector<Candidato> lidos;
    {
        std::lock_guard<std::mutex> a(mtxPendentes);
        Fila* arquivos = raizes.buscaDocumentos();
        for (int i = 0; i < Fila::length(arquivos); i++) {
            Documento* arquivo = (Documento*)arquivos->peek(i);
            char* hash = arquivo ? arquivo->hash() : nullptr;
            DocumentoGeral* d = hash ? leDocumentoArmazenado(arquivo) : nullptr;
            if (!d) {
                if (arquivo)
                    Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::relatorioPendentes - arquivo ilegivel: %s",
                                expandePendentes(arquivo->caminhoArquivo()).c_str());
                continue;
            }
            d->identifica(hash);
            d->origemPendente();
            // A text XML cannot hold (control bytes of a damaged or foreign
            // file) would spoil the whole report: that file is left out.
            char* dados = d->dadosXMLEntrada();
            if (!dados) dados = d->dados();
            std::string comoXML;
            if (formato == 1 && dados && !valorParaXML(dados, strlen(dados), comoXML)) {
                Logger.loga(Log::APP, Log::ERRO, 0,
                            "GerenteDocumentos::relatorioPendentes - arquivo com caracteres invalidos em XML, fora "
                            "do relatorio: %s",
                            expandePendentes(arquivo->caminhoArquivo()).c_str());
                delete d;
                continue;
            }
            lidos.push_back({d, hash, std::string()});
        }
    }
    // Sales and cancellations a device may have made, whose session it has
    // not accounted for yet: listed until it does.
    for (const char* dispositivo : {"SAT", "MFE"})
        for (const VendaIncerta& v : vendasIncertas(dispositivo)) {
            std::string texto = v.dados;
            DocumentoGenerico fabrica;
            DocumentoGeral* d = fabrica.novoDocumento(&texto[0]);
            std::string comoXML;
            if (!d || (formato == 1 && !valorParaXML(v.dados.data(), v.dados.size(), comoXML))) {
                delete d;
                continue;
            }
            d->origemPendente();
            lidos.push_back({d, std::string(dispositivo) + "_sessao_" + std::to_string(v.sessao), std::string()});
        }
    char* r = nullptr;
    if (formato == 1) {
        createxml x;
        bool ok = x.Inicia() == 1 && x.AbreGrupo("Pendentes") == 1 &&
                  x.ElementoFormato("Quantidade", "%d", (int)lidos.size()) == 0;
        for (Candidato& c : lidos) {
            DocumentoGeral* d = c.documento;
            if (!ok) break;
            ok = x.AbreGrupo("Documento") == 1 && x.ElementoTexto("Tipo", d->descricaoTipo()) == 0 &&
                 x.ElementoTexto("Nome", c.hash.c_str()) == 0;
            Relogio* emissao = d->dataEmissao();
            if (ok && emissao && emissao->definido())
                ok = x.ElementoTexto("DataEmissao", textoDataEmissao(d, emissao).c_str()) == 0;
            if (ok && (d->tipo() == DOC_NFCE || d->tipo() == DOC_NFE || d->tipo() == DOC_NFCE_OFFLINE)) {
                DocumentoNFCe* n = dynamic_cast<DocumentoNFCe*>(d);
                const char* chave = n ? n->chave() : nullptr;
                // The 44 digits, as every reply writes the key.
                if (chave && strncmp(chave, "NFe", 3) == 0) chave += 3;
                if (chave) ok = x.ElementoTexto("Chave", chave) == 0;
            }
            char* dados = d->dadosXMLEntrada();
            if (!dados) dados = d->dados();
            if (ok) ok = x.ElementoTexto("Dados", dados ? dados : "") == 0;
            if (ok) ok = x.FechaGrupo() == 1;
        }
        if (ok) r = x.Dados();
    } else {
        std::string j = "{\"Pendentes\":{\"Quantidade\":" + std::to_string(lidos.size()) + ",\"Listado\":[";
        for (size_t i = 0; i < lidos.size(); i++) {
            if (i) j += ',';
            j += entradaJSON(lidos[i].documento, lidos[i].hash);
        }
        j += "]}}";
        r = duplica(j.c_str());
    }
    for (Candidato& c : lidos) delete c.documento;
    return r;
}

char* GerenteDocumentos::relatorioPendentesErro() {
    std::lock_guard<std::mutex> a(mtxPendentes);
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::relatorioPendentesErro - ini");
    char* r = GerenteDocPendentesErro.retornarInformacaoDocsPendentesErro();
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::relatorioPendentesErro - finalizando");
    return r;
}

int GerenteDocumentos::quantidadeDocumentosPendentesErro() {
    std::lock_guard<std::mutex> a(mtxPendentes);
    int n = (int)GerenteDocPendentesErro.numDocsPendentesErro();
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::quantidadeDocumentosPendentesErro - %d", n);
    return n;
}
