// The manager's pending documents: the resend timer, the resend pass, the
// count and the reports of the store and of its error folder.
#include <string.h>

#include <string>
#include <vector>

#include "config/estado.h"
#include "documents/documento_geral.h"
#include "foundation/createxml.h"
#include "foundation/datahora.h"
#include "foundation/documento_json.h"
#include "foundation/fila.h"
#include "foundation/json_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "ledger/doc_pendentes_erro.h"
#include "ledger/documento.h"
#include "ledger/gravacao_pendente.h"
#include "service/documento_de.h"
#include "service/documento_generico.h"
#include "service/documento_nfce.h"
#include "service/gerente_documentos.h"
#include "service/passagem_reenvio.h"
#include "service/registro_envio.h"
#include "transmission/venda_incerta.h"

namespace {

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
    PassagemReenvio passagem(*this, paraChamador);
    if (!passagem.seleciona(pastaEmVigor(), grupoPendentes.le_diretorio_grupo(), quantidade)) {
        raizes.liberaDocumentos();
        return -1;
    }
    passagem.percorre();
    const int entregues = passagem.conclui();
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
    std::vector<CandidatoReenvio> lidos;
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
        for (CandidatoReenvio& c : lidos) {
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
    for (CandidatoReenvio& c : lidos) delete c.documento;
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
