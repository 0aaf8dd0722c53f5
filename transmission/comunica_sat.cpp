#include "transmission/comunica_sat.h"

#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "config/alertas.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/documento_sat.h"
#include "documents/item_retorno.h"
#include "documents/leitura_resposta.h"
#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/createxml.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/gravacao_pendente.h"
#include "transmission/biblioteca_sat.h"
#include "transmission/venda_incerta.h"

namespace {

const int TENTATIVAS = 10;
// The device refused the session number (it used it already): what a
// status call can be told (sales and cancellations read it in the answer
// table).
const long CODIGO_OCUPADO = 6097;
// The device numbers each operation's answers in a thousand of its own.
const long CODIGOS_VENDA = 6000;
const long CODIGOS_CANCELAMENTO = 7000;
const int CODIGO_EMITIDO_ITEM = 105;
// Questions about one lost session within one call.
const int CONSULTAS_SESSAO = 2;
// Default deadline of a device call, in seconds ("TEMPO_LIMITE_DISPOSITIVO").
const long PRAZO_PADRAO_S = 60;

// Unknown sales are asked for by one thread at a time in this process; a
// thread that finds another at it leaves them to that one.
std::mutex mutexIncertas;
[[maybe_unused]] const bool mutexIncertasRefeitoNoFilho = recriaSempreNoFilho(mutexIncertas);

std::atomic<int64_t> ultimaSessao{0};

// The device refuses a session it used, whoever called it, and its answer
// to a session query is that session's, whoever's sale it was. A process
// started within seconds of another's last sale would start from numbers
// that one already used (sessions run ahead of the clock they start from):
// the last session a sale or cancellation took is kept beside the ledger,
// in the same database, and each call's first session comes after it.
const char* const CHAVE_ULTIMA_SESSAO = "SESSAO_DISPOSITIVO";

int64_t sessaoAposAGuardada(int64_t sessao) {
    ControleSequencialDB db;
    int guardada = 0;
    bool existe = false;
    if (!db.LeNumero(CHAVE_ULTIMA_SESSAO, &guardada, &existe) || !existe || guardada < sessao) return sessao;
    const int64_t nova = (int64_t)guardada + 1;
    // This process's later sessions follow it too.
    int64_t anterior = ultimaSessao.load();
    while (anterior < nova && !ultimaSessao.compare_exchange_weak(anterior, nova)) {
    }
    return nova;
}

// The CF-e the device issued: only one that decodes, parses and carries the
// "CFe" + 44-digit Id counts.
struct CFeEmitido {
    bool valido = false;
    std::string id, nCFe, dEmi, hEmi;
};

bool soDigitos(const std::string& t, size_t n) {
    if (t.size() != n) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// Only the base64 alphabet (and line breaks): the text goes into the
// receipt as received.
bool base64Estrito(const std::string& t) {
    for (unsigned char c : t)
        if (!isalnum(c) && c != '+' && c != '/' && c != '=' && c != '\r' && c != '\n') return false;
    return true;
}

CFeEmitido leCFe(const std::string& base64) {
    CFeEmitido r;
    if (base64.empty() || !base64Estrito(base64)) return r;
    DocumentoXML x;
    if (x.carregaDocumentoBase64(base64.c_str()) != 1 || !x.docXML()) return r;
    char* id = x.xpath("//*[local-name()='infCFe']/@*[local-name()='Id']");
    if (!id || strncmp(id, "CFe", 3) != 0 || !soDigitos(id + 3, 44)) return r;
    r.id = id;
    char* v = x.xpath("//*[local-name()='ide']/*[local-name()='nCFe']");
    if (v) r.nCFe = v;
    v = x.xpath("//*[local-name()='ide']/*[local-name()='dEmi']");
    if (v) r.dEmi = v;
    v = x.xpath("//*[local-name()='ide']/*[local-name()='hEmi']");
    if (v) r.hEmi = v;
    r.valido = true;
    return r;
}

// "AAAA-MM-DDThh:mm:ss-03:00" from dEmi and hEmi; empty when either is not
// what the layout says.
std::string dataHoraAutorizacao(const std::string& d, const std::string& h) {
    if (!soDigitos(d, 8) || !soDigitos(h, 6)) return std::string();
    char b[40];
    snprintf(b, sizeof b, "%.4s-%.2s-%.2sT%.2s:%.2s:%.2s-03:00", d.c_str(), d.c_str() + 4, d.c_str() + 6, h.c_str(),
             h.c_str() + 2, h.c_str() + 4);
    return b;
}

// The device's text as XML can carry it: UTF-8 (other bytes read as
// Latin-1), and controls other than TAB, LF and CR as spaces; one such byte
// would otherwise spoil the whole receipt.
std::string textoDispositivo(const std::string& t) {
    std::string r = comoUTF8(t.data(), t.data() + t.size());
    for (size_t i = 0; i < r.size(); i++) {
        unsigned char c = (unsigned char)r[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') r[i] = ' ';
        // U+FFFE and U+FFFF
        if (c == 0xEF && i + 2 < r.size() && (unsigned char)r[i + 1] == 0xBF && ((unsigned char)r[i + 2] & 0xFE) == 0xBE)
            r.replace(i, 3, " ");
    }
    return r;
}

std::string campo(const std::vector<std::string>& c, size_t i) {
    return i < c.size() ? c[i] : std::string();
}

long numeroCampo(const std::vector<std::string>& c, size_t i) {
    long v = 0;
    return inteiroCampo(campo(c, i), &v) ? v : 0;
}

// The device's result code when the answer has one (field 1, a whole number).
bool codigoResposta(const char* resposta, long* codigo) {
    std::vector<std::string> c = camposRespostaDispositivo(resposta);
    return c.size() > 1 && inteiroCampo(c[1], codigo);
}

// An answer the device kept for a session begins with that session's
// number (field 0).
bool respostaDaSessao(const char* resposta, int sessao) {
    std::vector<std::string> c = camposRespostaDispositivo(resposta);
    long v = 0;
    return !c.empty() && inteiroCampo(c[0], &v) && v == sessao;
}

// An answer that carries a coupon that can be read (whether that is an
// outcome, the answer table says by its code).
bool comCupom(const char* resposta) {
    std::vector<std::string> c = camposRespostaDispositivo(resposta);
    return c.size() > 6 && leCFe(c[6]).valido;
}

// What the device's answer to a sale or cancellation (or to the query of
// its session) says, as the answer table reads it; nothing read is unknown.
// *deOutra: the answer is another session's.
Leitura leituraDispositivo(Estrada estrada, const char* resposta, int sessaoConsultada = -1,
                           bool* deOutra = nullptr) {
    long codigo = 0;
    if (!resposta || !codigoResposta(resposta, &codigo)) return Leitura::INDEFINIDA;
    const bool cancelamento = estrada == Estrada::DISPOSITIVO_CANCELAMENTO || estrada == Estrada::SESSAO_CANCELAMENTO;
    // The operation's codes (its outcome, its refusals); the query's own
    // (11xxx) speak for the query, not for the session asked about.
    const long codigosOperacao = cancelamento ? CODIGOS_CANCELAMENTO : CODIGOS_VENDA;
    RespostaLida r;
    r.codigo = (int)codigo;
    r.rejeicao = (int)numeroCampo(camposRespostaDispositivo(resposta), 2);
    r.recibo = comCupom(resposta);
    // A session's kept answer begins with that session's number.
    if (sessaoConsultada >= 0 && codigo >= codigosOperacao && codigo < codigosOperacao + 1000 &&
        !respostaDaSessao(resposta, sessaoConsultada))
        r.nomeia = Nomeia::OUTRO;
    if (deOutra) *deOutra = r.nomeia == Nomeia::OUTRO;
    return leResposta(estrada, r);
}

// The receipt of one device answer.
DocumentoRecibo* montaRecibo(const CFeEmitido& cfe, const std::string& cfeBase64, const std::string& exportado,
                             int codigoItem, const std::string& mensagem) {
    createxml x;
    x.Inicia();
    x.AbreGrupo("Documento");
    x.ElementoTexto("DocModelo", "CFe");
    if (cfe.valido) {
        x.ElementoTexto("DocNumero", cfe.nCFe.c_str());
        x.ElementoTexto("DocChaAcesso", cfe.id.substr(3).c_str());
    }
    x.ElementoTexto("DocEvenSeq", "0");
    x.ElementoTexto("DocEveTp", "0");
    x.ElementoTexto("DocEveId", "");
    std::string dh = cfe.valido ? dataHoraAutorizacao(cfe.dEmi, cfe.hEmi) : std::string();
    if (!dh.empty()) x.ElementoTexto("DocDhAut", dh.c_str());
    x.ElementoTexto("DocDigestValue", "");
    if (cfe.valido) x.ElementoTexto("DocXMLBase64", cfeBase64.c_str());
    else if (!exportado.empty()) x.ElementoTexto("DocXMLBase64", exportado.c_str());
    x.ElementoTexto("DocImpressora", "");
    x.AbreGrupo("Situacao");
    x.ElementoFormato("SitCodigo", "%03d", codigoItem);
    x.ElementoTexto("SitDescricao", mensagem.c_str());
    x.FechaGrupo();
    x.FechaGrupo();
    char* texto = x.Dados();
    DocumentoRecibo* recibo = new DocumentoRecibo();
    char vazio[1] = {0};
    recibo->carregaDados(texto ? texto : vazio);
    free(texto);
    return recibo;
}

// Records of this process's sales and cancellations at the device right
// now: another thread's settlement leaves them alone.
std::mutex& mutexEmVoo() {
    static std::mutex* m = new std::mutex;
    static const bool refeitaNoFilho = recriaSempreNoFilho(*m);
    (void)refeitaNoFilho;
    return *m;
}
std::set<long long>& registrosEmVoo() {
    static auto* s = new std::set<long long>;
    return *s;
}
bool emVoo(long long id) {
    std::lock_guard<std::mutex> t(mutexEmVoo());
    return registrosEmVoo().count(id) > 0;
}

// The coupon of an answer that says it was issued, handed to the export
// hook guarda; *lido (optional) receives the coupon read. False without a
// hook, a readable coupon, or when the hook could not keep it.
bool guardaCupomEmitido(const std::function<bool(DocumentoRecibo*)>& guarda, const char* resposta,
                        CFeEmitido* lido, std::string* texto = nullptr) {
    std::vector<std::string> c = camposRespostaDispositivo(resposta);
    CFeEmitido cfe = c.size() > 6 ? leCFe(c[6]) : CFeEmitido();
    if (lido) *lido = cfe;
    if (!guarda || !cfe.valido) return false;
    std::unique_ptr<DocumentoRecibo> recibo(
        montaRecibo(cfe, c[6], std::string(), CODIGO_EMITIDO_ITEM, textoDispositivo(campo(c, 3))));
    if (!guarda(recibo.get())) return false;
    if (texto) {
        const char* t = recibo->dados();
        texto->assign(t ? t : "");
    }
    return true;
}

}  // namespace

// A sale's (cancellation's) record, written durably with its session before
// the device sees that session, so that a process killed while the device
// holds it leaves the session to be asked for. It goes when the call ends
// with a known outcome, unless kept (unknown).
class ComunicaDispositivo::RegistroSessao {
public:
    RegistroSessao(ComunicaDispositivo& com, const char* chave, const char* dados) : com(com) {
        v.dispositivo = com.perfil.mfe ? "MFE" : "SAT";
        v.cnpj = com.cnpjEmissor;
        v.ambiente = com.ambienteEmissor;
        if (chave) v.chave = chave;
        v.dados = dados ? dados : "";
    }
    ~RegistroSessao() {
        if (!mantido) solta();
    }
    // The record of a new session, in place of the last one's.
    bool abre(int64_t sessao) {
        solta();
        v.sessao = BibliotecaDispositivo::sessaoReduzida(sessao);
        v.inicio = agoraMilissegundos();
        v.id = 0;
        // Made durable by the record's own commit, which follows.
        if (sessao <= INT_MAX && !ControleSequencialDB().GravaSeMaior(CHAVE_ULTIMA_SESSAO, (int)sessao))
            Logger.loga(Log::SAT, Log::ERRO, 0, "%s - ultima sessao %d nao guardada", com.perfil.classe, v.sessao);
        if (!gravaVendaIncerta(v)) {
            Logger.loga(Log::SAT, Log::ERRO, 0, "%s - %s nao enviada: sessao %d nao registrada", com.perfil.classe,
                        v.chave.empty() ? "venda" : "cancelamento", v.sessao);
            return false;
        }
        std::lock_guard<std::mutex> t(mutexEmVoo());
        registrosEmVoo().insert(v.id);
        return true;
    }
    // Unknown outcome (or, emitida, a coupon the caller has but the export
    // could not keep): the record stays for the next settlement.
    void mantem(bool emitida = false) {
        mantido = true;
        {
            std::lock_guard<std::mutex> t(mutexEmVoo());
            registrosEmVoo().erase(v.id);
        }
        const char* qual = v.chave.empty() ? "Venda" : "Cancelamento";
        Logger.loga(Log::SAT, Log::ERRO, 0, "%s - %s de sessao %d %s guardada (livro %lld)", com.perfil.classe, qual,
                    v.sessao, emitida ? "emitida e nao exportada" : "com situacao desconhecida", v.id);
        // Named as its host knows it: the session is ours alone.
        const std::string venda = descricaoVendaIncerta(v);
        if (emitida)
            alertaGlobal.insere(0, "%s do %s (%s) de sessao %d emitida, mas nao guardada para a exportacao: sera "
                                   "consultada no %s e exportada; nao %s de novo",
                                qual, v.dispositivo.c_str(), venda.c_str(), v.sessao, v.dispositivo.c_str(),
                                v.chave.empty() ? "emita" : "cancele");
        else
            alertaGlobal.insere(0, "%s do %s (%s) de sessao %d com situacao desconhecida: sera consultada no %s; nao %s "
                                   "de novo",
                                qual, v.dispositivo.c_str(), venda.c_str(), v.sessao, v.dispositivo.c_str(),
                                v.chave.empty() ? "emita" : "cancele");
    }

private:
    void solta() {
        if (v.id <= 0) return;
        apagaVendaIncerta(v);
        std::lock_guard<std::mutex> t(mutexEmVoo());
        registrosEmVoo().erase(v.id);
        v.id = 0;
    }
    ComunicaDispositivo& com;
    VendaIncerta v;
    bool mantido = false;
};

int64_t novaSessaoDispositivo() {
    int64_t agora = (int64_t)agoraSegundos();
    int64_t anterior = ultimaSessao.load();
    int64_t nova;
    do {
        nova = agora > anterior ? agora : anterior + 1;
        if (BibliotecaDispositivo::sessaoReduzida(nova) == BibliotecaDispositivo::sessaoReduzida(anterior)) nova++;
    } while (!ultimaSessao.compare_exchange_weak(anterior, nova));
    return nova;
}

std::vector<std::string> camposRespostaDispositivo(const char* resposta) {
    std::vector<std::string> r;
    if (!resposta) return r;
    const char* p = resposta;
    for (;;) {
        const char* fim = strchr(p, '|');
        if (!fim) {
            if (*p) r.emplace_back(p);
            break;
        }
        r.emplace_back(p, (size_t)(fim - p));
        p = fim + 1;
    }
    return r;
}

bool inteiroCampo(const std::string& t, long* valor) {
    size_t i = 0;
    bool negativo = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negativo = t[i++] == '-';
    if (i >= t.size() || t.size() - i > 9) return false;
    long v = 0;
    for (; i < t.size(); i++) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    *valor = negativo ? -v : v;
    return true;
}

// ---------------------------------------------------------------------------

ComunicaDispositivo::ComunicaDispositivo(const Perfil& p)
    : perfil(p), biblioteca(nullptr), geradorSessao(::geraNumeroRandomico) {}

ComunicaDispositivo::~ComunicaDispositivo() {
    delete biblioteca;
}

int ComunicaDispositivo::geraNumeroRandomico() {
    return geradorSessao ? geradorSessao() : ::geraNumeroRandomico();
}

void ComunicaDispositivo::iniciaBiblioteca() {
    char* caminho = geral.configuracao->ParametroValorStr(perfil.chaveBiblioteca);
    delete biblioteca;
    biblioteca = novaBiblioteca(caminho);
    free(caminho);
    long segundos = geral.configuracao->ParametroValorNum("TEMPO_LIMITE_DISPOSITIVO", PRAZO_PADRAO_S);
    if (segundos <= 0) segundos = PRAZO_PADRAO_S;
    if (segundos > 86400) segundos = 86400;
    biblioteca->definePrazo(segundos * 1000);
}

void ComunicaDispositivo::guardaAntesDoRegistro(Operacao tipo, const char* resposta, RegistroSessao& registro) {
    // The coupon issued is kept for the export before the session's record
    // goes: a process killed between the two leaves the record, settled by
    // the session's query, never a coupon nobody knows.
    if (!guardaEmitido) return;
    etapaPendentes("cupom_respondido");
    if (guardaCupomEmitido(guardaEmitido, resposta, nullptr)) return;
    Logger.loga(Log::SAT, Log::ERRO, 0, "%s - %s emitido e nao guardado: registro da sessao mantido", perfil.classe,
                tipo == CANCELAMENTO ? "cancelamento" : "venda");
    registro.mantem(true);
}

bool ComunicaDispositivo::mesmaVendaAnterior(const char* op, Operacao tipo, const char* chave, const char* dados) {
    VendaIncerta pedido;
    pedido.dispositivo = perfil.mfe ? "MFE" : "SAT";
    pedido.cnpj = cnpjEmissor;
    pedido.ambiente = ambienteEmissor;
    if (tipo == CANCELAMENTO && chave) pedido.chave = chave;
    pedido.dados = dados ? dados : "";
    const std::string nome = nomeVendaIncerta(pedido);
    if (nome.empty()) return false;
    const char* qual = tipo == CANCELAMENTO ? "cancelamento" : "venda";
    std::string recibo;
    if (tomaResolvido && tomaResolvido(nome, &recibo)) {
        // Its coupon, settled after its host was told it was unknown.
        DocumentoXML x(recibo.c_str());
        char* b64 = x.xpath("/Documento/DocXMLBase64");
        if (b64 && leCFe(b64).valido) {
            Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - %s entregue de novo: CF-e ja emitido, sem chamar o %s",
                        perfil.classe, op, qual, pedido.dispositivo.c_str());
            reciboResolvido.swap(recibo);
            resolvida = true;
            return true;
        }
        Logger.loga(Log::SAT, Log::ERRO, 0, "%s::%s - cupom guardado de %s ilegivel", perfil.classe, op, nome.c_str());
    }
    VendaIncerta anterior;
    if (!vendaIncertaIgual(pedido, &anterior)) return false;
    Logger.loga(Log::SAT, Log::ERRO, 0, "%s::%s - %s entregue de novo com a de sessao %d desconhecida: nada enviado",
                perfil.classe, op, qual, anterior.sessao);
    alertaGlobal.insere(0, "%s do %s (%s) entregue de novo enquanto a de sessao %d tem situacao desconhecida: nada "
                           "enviado; sera consultada no %s",
                        tipo == CANCELAMENTO ? "Cancelamento" : "Venda", pedido.dispositivo.c_str(),
                        descricaoVendaIncerta(pedido).c_str(), anterior.sessao, pedido.dispositivo.c_str());
    incerta = true;
    return true;
}

char* ComunicaDispositivo::enviaLoop(const char* op, Operacao tipo, const char* codigoAtivacao, const char* chave,
                                     const char* dados) {
    incerta = false;
    resolvida = false;
    reciboResolvido.clear();
    ultimaOperacao = tipo;
    if (tipo == STATUS) Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s", perfil.classe, op);
    else if (Logger.registra(Log::INFO, 2)) {
        // The CF-e carries the software house's signature (signAC).
        std::string guarda;
        Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - tx=%s", perfil.classe, op, mascaraSegredos(dados, guarda));
    }
    if (!biblioteca) iniciaBiblioteca();
    if (!biblioteca || !codigoAtivacao || (tipo != STATUS && !dados)) return nullptr;
    // Sales and cancellations of earlier calls whose outcome was lost are
    // settled first, each by its session.
    if (tipo != STATUS) resolveIncertas(codigoAtivacao);
    if (tipo != STATUS && mesmaVendaAnterior(op, tipo, chave, dados)) return nullptr;

    int64_t sessao = novaSessaoDispositivo();
    if (tipo != STATUS) sessao = sessaoAposAGuardada(sessao);
    RegistroSessao registro(*this, tipo == CANCELAMENTO ? chave : nullptr, dados);
    if (tipo != STATUS && !registro.abre(sessao)) return nullptr;
    char* resposta = nullptr;
    for (int restantes = TENTATIVAS; restantes > 0; restantes--) {
        Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - sessao=%d", perfil.classe, op,
                    BibliotecaDispositivo::sessaoReduzida(sessao));
        switch (tipo) {
            case VENDA: resposta = biblioteca->enviarDadosVenda(sessao, codigoAtivacao, dados); break;
            case CANCELAMENTO: resposta = biblioteca->cancelarUltimaVenda(sessao, codigoAtivacao, chave, dados); break;
            case STATUS: resposta = biblioteca->consultarStatusOperacional(sessao, codigoAtivacao); break;
        }
        BibliotecaDispositivo::Resultado chamada = biblioteca->resultado();
        // Nothing reached the device: nothing to settle, nothing to repeat.
        if (chamada == BibliotecaDispositivo::OCUPADO || chamada == BibliotecaDispositivo::SEM_FUNCAO) {
            Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - rx=NULL", perfil.classe, op);
            return nullptr;
        }
        bool semResposta = !resposta || (perfil.mfe && tipo == VENDA && strlen(resposta) <= 1);
        if (semResposta) Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - rx=NULL", perfil.classe, op);
        else Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - rx=%s", perfil.classe, op, resposta);
        long codigo = 0;
        bool legivel = !semResposta && codigoResposta(resposta, &codigo);
        if (tipo != STATUS) {
            const Passo passo = leVenda(op, tipo, codigoAtivacao, semResposta, sessao, resposta, registro, restantes);
            if (passo == DEVOLVE) return resposta;
            if (passo == ENCERRA) break;
            if (passo == REPETE) continue;
        } else if (semResposta) {
            // The same number again: the device must see a repeat, not a new request.
            continue;
        } else if (!legivel || codigo != CODIGO_OCUPADO) {
            break;
        }
        int64_t deslocamento = geraNumeroRandomico();
        if (deslocamento < 0) deslocamento = -deslocamento;
        int64_t anterior = sessao;
        sessao = deslocamento < sessao ? sessao - deslocamento : sessao + deslocamento;
        if (BibliotecaDispositivo::sessaoReduzida(sessao) == BibliotecaDispositivo::sessaoReduzida(anterior)) sessao++;
        if (tipo != STATUS && restantes > 1 && !registro.abre(sessao)) return nullptr;
    }
    return resposta;
}

// A sale or cancellation whose answer was not read (none, unreadable, past
// the deadline, or "issued" without a readable coupon) may have issued a
// coupon: the device is asked what became of that session before anything
// is sent again. DEVOLVE: resposta is the call's answer.
ComunicaDispositivo::Passo ComunicaDispositivo::leVenda(const char* op, Operacao tipo, const char* codigoAtivacao,
                                                        bool semResposta, int64_t& sessao, char*& resposta,
                                                        RegistroSessao& registro, int& restantes) {
    const Leitura leitura =
        leituraDispositivo(tipo == VENDA ? Estrada::DISPOSITIVO_VENDA : Estrada::DISPOSITIVO_CANCELAMENTO,
                           semResposta ? nullptr : resposta);
    if (leitura == Leitura::DUPLICADA) {
        // The device is at a request that may be this one's earlier copy:
        // unknown, kept and asked for by session later, never sent again now.
        incerta = true;
        registro.mantem();
        resposta = nullptr;
        return DEVOLVE;
    }
    if (leitura == Leitura::INDEFINIDA) {
        std::string consultada;
        Desfecho f = consultaSessao(op, tipo, codigoAtivacao, sessao, &consultada);
        if (f == EMITIDA) {
            // The device's own answer of that session, as the sale's.
            respostaConsultada.swap(consultada);
            guardaAntesDoRegistro(tipo, &respostaConsultada[0], registro);
            resposta = &respostaConsultada[0];
            return DEVOLVE;
        }
        resposta = nullptr;
        if (f == DESCONHECIDA) {
            incerta = true;
            registro.mantem();
            return DEVOLVE;
        }
        // Never processed (or refused): it may go again, on a new session,
        // once more at most.
        restantes -= 4;
        sessao = sessaoAposAGuardada(novaSessaoDispositivo());
        if (restantes > 1 && !registro.abre(sessao)) return DEVOLVE;
        return REPETE;
    }
    // Issued or refused, the answer stands. Otherwise the session was one
    // the device had used already: a process started within seconds of
    // another's last call meets the sessions that one used, and another
    // number is taken.
    if (leitura == Leitura::CONHECIDA) guardaAntesDoRegistro(tipo, resposta, registro);
    return leitura != Leitura::NUNCA_RECEBIDA ? ENCERRA : OUTRA_SESSAO;
}

ComunicaDispositivo::Desfecho ComunicaDispositivo::consultaSessao(const char* op, Operacao tipo,
                                                                  const char* codigoAtivacao, int64_t sessao,
                                                                  std::string* resposta) {
    const int consultada = BibliotecaDispositivo::sessaoReduzida(sessao);
    for (int i = 0; i < CONSULTAS_SESSAO; i++) {
        int64_t nova = novaSessaoDispositivo();
        Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - consulta da sessao %d (sessao=%d)", perfil.classe, op, consultada,
                    BibliotecaDispositivo::sessaoReduzida(nova));
        char* r = biblioteca->consultarNumeroSessao(nova, codigoAtivacao, sessao);
        BibliotecaDispositivo::Resultado chamada = biblioteca->resultado();
        if (chamada == BibliotecaDispositivo::OCUPADO || chamada == BibliotecaDispositivo::SEM_FUNCAO) break;
        if (!r) {
            Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - consulta rx=NULL", perfil.classe, op);
            continue;
        }
        Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - consulta rx=%s", perfil.classe, op, r);
        bool deOutra = false;
        const Leitura leitura = leituraDispositivo(
            tipo == CANCELAMENTO ? Estrada::SESSAO_CANCELAMENTO : Estrada::SESSAO_VENDA, r, consultada, &deOutra);
        if (leitura == Leitura::CONHECIDA) {
            resposta->assign(r);
            return EMITIDA;
        }
        // The session never reached the device, or its request was refused.
        if (leitura == Leitura::NUNCA_RECEBIDA) return NAO_EMITIDA;
        // Another session's kept answer, a coupon not readable, or nothing
        // that says: asked again.
        if (deOutra)
            Logger.loga(Log::SAT, Log::ERRO, 0, "%s::%s - consulta da sessao %d respondida com outra sessao",
                        perfil.classe, op, consultada);
    }
    Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - situacao da sessao %d desconhecida", perfil.classe, op, consultada);
    return DESCONHECIDA;
}

void ComunicaDispositivo::resolveIncertas(const char* codigoAtivacao) {
    // Never waited for: the thread at it lets go of the emission lock while
    // the device answers, and takes it back holding this one.
    std::unique_lock<std::mutex> t(mutexIncertas, std::try_to_lock);
    if (!t.owns_lock()) {
        Logger.loga(Log::SAT, Log::INFO, 2, "%s::resolveIncertas - outra chamada ja consulta as sessoes", perfil.classe);
        return;
    }
    std::vector<VendaIncerta> vendas = vendasIncertas(perfil.mfe ? "MFE" : "SAT", cnpjEmissor, ambienteEmissor);
    for (const VendaIncerta& v : vendas) {
        if (emVoo(v.id)) continue;
        const Operacao tipo = v.chave.empty() ? VENDA : CANCELAMENTO;
        std::string resposta;
        Desfecho f = consultaSessao("resolveIncertas", tipo, codigoAtivacao, v.sessao, &resposta);
        if (f == DESCONHECIDA) continue;
        const char* qual = tipo == VENDA ? "Venda" : "Cancelamento";
        const std::string venda = descricaoVendaIncerta(v);
        if (f == EMITIDA) {
            CFeEmitido cfe;
            std::string recibo;
            if (!guardaCupomEmitido(guardaEmitido, resposta.c_str(), &cfe, &recibo)) {
                // Kept until the coupon is safe for the export.
                Logger.loga(Log::SAT, Log::ERRO, 0, "%s - CF-e %s da sessao %d emitido; nao guardado: registro mantido",
                            perfil.classe, cfe.id.c_str(), v.sessao);
                continue;
            }
            // Its host was told it was unknown: the coupon waits, under the
            // sale's name, for the next resend reply or the same sale handed
            // in again; until it is kept there, the record stays.
            const std::string nome = nomeVendaIncerta(v);
            if (guardaResolvido && (nome.empty() || !guardaResolvido(nome, recibo))) {
                Logger.loga(Log::SAT, Log::ERRO, 0,
                            "%s - CF-e %s da sessao %d emitido; nao guardado para o reenvio: registro mantido",
                            perfil.classe, cfe.id.c_str(), v.sessao);
                continue;
            }
            Logger.loga(Log::SAT, Log::ERRO, 0, "%s - %s de sessao %d estava emitido: CF-e %s", perfil.classe,
                        tipo == VENDA ? "venda" : "cancelamento", v.sessao, cfe.id.c_str());
            alertaGlobal.insere(0, "%s do %s (%s) de sessao %d, antes desconhecida, estava emitida: CF-e %s; consta "
                                   "da proxima resposta do reenvio de pendentes",
                                qual, v.dispositivo.c_str(), venda.c_str(), v.sessao, cfe.id.substr(3).c_str());
        } else {
            Logger.loga(Log::SAT, Log::ERRO, 0, "%s - %s de sessao %d nao foi emitido: registro descartado",
                        perfil.classe, tipo == VENDA ? "venda" : "cancelamento", v.sessao);
            alertaGlobal.insere(0, "%s do %s (%s) de sessao %d, antes desconhecida, nao foi feita pelo %s: pode ser "
                                   "entregue de novo",
                                qual, v.dispositivo.c_str(), venda.c_str(), v.sessao, v.dispositivo.c_str());
        }
        apagaVendaIncerta(v);
    }
}

void ComunicaDispositivo::resolvePendentes() {
    Empresa* empresa = geral.empresa;
    if (!empresa) return;
    const std::string codigoAtivacao = perfil.mfe ? empresa->MFE_CODATIVACAO : empresa->SAT_CODATIVACAO;
    cnpjEmissor = empresa->CNPJ;
    ambienteEmissor = empresa->AMBIENTE;
    if (codigoAtivacao.empty() || vendasIncertas(perfil.mfe ? "MFE" : "SAT", cnpjEmissor, ambienteEmissor).empty())
        return;
    if (!biblioteca) iniciaBiblioteca();
    if (!biblioteca) return;
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::resolvePendentes", perfil.classe);
    resolveIncertas(codigoAtivacao.c_str());
}

char* ComunicaDispositivo::enviaDocumento(DocumentoGeral* d, const char* codigoAtivacao) {
    uint32_t tipo = d->tipo();
    ComunicaMFE* mfe = perfil.mfe ? static_cast<ComunicaMFE*>(this) : nullptr;
    ComunicaSAT* sat = perfil.mfe ? nullptr : static_cast<ComunicaSAT*>(this);
    if (tipo == perfil.tipoCancelamento) {
        DocumentoCancelaCFe* c = dynamic_cast<DocumentoCancelaCFe*>(d);
        char* chave = c ? c->chaveDocumento() : nullptr;
        if (!chave) return nullptr;
        return mfe ? mfe->enviaCancelaMFE(chave, d->dados()) : sat->enviaCancelaSAT(chave, d->dados(), codigoAtivacao);
    }
    if (mfe) return mfe->enviaDocumentoMFE(d->dados());
    if (tipo == perfil.tipoVenda) return sat->enviaDocumentoSAT(d->dados(), codigoAtivacao);
    return nullptr;
}

// The refused sale as the cloud takes it: the device's identification in
// ide and its answer in infStatus.
std::string ComunicaDispositivo::rejeitadoParaExportacao(DocumentoGeral* d, int codigo, const std::string& mensagem) {
    time_t agora = agoraSegundos();
    struct tm t;
    localtime_r(&agora, &t);
    char data[48], hora[48];
    snprintf(data, sizeof data, "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    snprintf(hora, sizeof hora, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
    DocumentoXML* x = d->docXML();
    unsigned long numero = x ? x->getNumeroDocumentoOrigem() : 0;
    unsigned int serie = x ? x->getSerieDocumentoOrigem() : 0;
    Empresa* e = geral.empresa;
    char ide[256];
    snprintf(ide, sizeof ide,
             "<cUF>%s</cUF><mod>59</mod><nserieSAT>%d</nserieSAT><nCFe>%d</nCFe><dEmi>%s</dEmi><hEmi>%s</hEmi>"
             "<tpAmb>%d</tpAmb>",
             perfil.cUF, (int)serie, (int)numero, data, hora, e ? e->AMBIENTE : 0);
    std::string texto = d->dados() ? d->dados() : "";
    size_t p = texto.find("<ide>");
    if (p != std::string::npos) texto.insert(p + 5, ide);
    p = texto.find("</infCFe>");
    if (p != std::string::npos)
        texto.insert(p + 9, "<infStatus><cStat>" + std::to_string(codigo) + "</cStat><xMotivo>" +
                                textoParaXML(mensagem) + "</xMotivo></infStatus>");
    size_t n = 0;
    char* b64 = base64_encode((const unsigned char*)texto.data(), texto.size(), &n);
    std::string r = b64 ? std::string(b64, n) : std::string();
    free(b64);
    return r;
}

// One document's answer as the host reads it.
struct ComunicaDispositivo::Item {
    int codigo = 0;
    std::string mensagem;
    CFeEmitido cfe;
    std::string cfeBase64;
    bool falhou = true;
};

int ComunicaDispositivo::executa(bool) {
    configuraRetorno(100, nullptr);
    statusLote = STATUS_NAO_PROCESSADO;
    Logger.loga(Log::SAT, Log::INFO, 2, "%s", perfil.logInicio);
    Configura* cfg = geral.configuracao;
    const bool exportar = cfg->ParametroExiste(perfil.chaveExportacao) && cfg->ParametroValorNum(perfil.chaveExportacao) != 0;
    // One copy of the activation code for the whole batch; none without a
    // company, and then no device call is made.
    Empresa* empresa = geral.empresa;
    std::string codigoAtivacao;
    if (empresa) codigoAtivacao = perfil.mfe ? empresa->MFE_CODATIVACAO : empresa->SAT_CODATIVACAO;
    // Unknown sales are kept and asked for per company; the command port's
    // calls (no batch, no company read) keep theirs under none.
    cnpjEmissor = empresa ? empresa->CNPJ : "";
    ambienteEmissor = empresa ? empresa->AMBIENTE : 0;
    limpaListaRetorno();

    while (listaDocumentos->length() > 0) {
        DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->get();
        if (d) respondeDocumento(d, empresa ? codigoAtivacao.c_str() : nullptr, exportar);
    }
    if (perfil.logFim) Logger.loga(Log::SAT, Log::INFO, 2, "%s", perfil.logFim);
    return 0;
}

// Sends one document (codigoAtivacao NULL: no company, no call) and puts
// its item in the return list.
void ComunicaDispositivo::respondeDocumento(DocumentoGeral* d, const char* codigoAtivacao, bool exportar) {
    const bool venda = d->tipo() == perfil.tipoVenda;
    incerta = false;
    resolvida = false;
    char* resposta = codigoAtivacao ? enviaDocumento(d, codigoAtivacao) : nullptr;
    const bool desconhecida = incerta;
    const bool jaEmitida = resolvida;
    bool semChave = false;
    if (d->tipo() == perfil.tipoCancelamento) {
        DocumentoCancelaCFe* c = dynamic_cast<DocumentoCancelaCFe*>(d);
        semChave = !c || !c->chaveDocumento();
    }
    bool comResposta = resposta && (!perfil.mfe || strlen(resposta) > 1);

    Item r;
    if (codigoAtivacao && semChave) {
        // No key, no call: the device would cancel whatever sale was its last.
        configuraRetorno(999, perfil.msgErro);
        r.codigo = 999;
        r.mensagem = "Chave do CF-e a cancelar ausente";
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::executa - cancelamento sem chave do CF-e: nada enviado",
                    perfil.classe);
    } else if (jaEmitida) {
        // Handed in before, told unknown, settled since: its own coupon,
        // already kept for the export.
        DocumentoXML x(reciboResolvido.c_str());
        char* b64 = x.xpath("/Documento/DocXMLBase64");
        r.cfeBase64 = b64 ? b64 : "";
        r.cfe = leCFe(r.cfeBase64);
        char* m = x.xpath("/Documento/Situacao/SitDescricao");
        r.mensagem = m ? m : "";
        r.codigo = CODIGO_EMITIDO_ITEM;
        configuraRetorno(100, perfil.msgEmitido);
        statusLote = STATUS_EMITIDO_DISPOSITIVO;
        r.falhou = false;
    } else if (desconhecida) {
        // Neither issued nor failed: no coupon to show, nothing to export as
        // refused, and the sale must not be rung again (the sale is kept on
        // disk by enviaLoop and settled by asking the device).
        configuraRetorno(100, ultimaOperacao == CANCELAMENTO ? perfil.msgCancelamentoDesconhecida
                                                              : perfil.msgDesconhecida);
        r.codigo = ItemRetorno::CODIGO_SITUACAO_INCERTA;
        r.mensagem = motivoSemResposta();
        r.falhou = false;
    } else if (comResposta) {
        leRespostaDispositivo(d, resposta, r);
    } else {
        configuraRetorno(999, perfil.msgSemResposta);
        r.mensagem = perfil.msgItemSemResposta;
        r.codigo = 0;
    }
    if (r.falhou && exportar) statusLote = STATUS_FALHA_DISPOSITIVO;
    r.mensagem = textoDispositivo(r.mensagem);

    std::string exportado;
    if (!r.cfe.valido && statusLote == STATUS_FALHA_DISPOSITIVO && r.falhou && venda)
        exportado = rejeitadoParaExportacao(d, r.codigo, r.mensagem);
    DocumentoRecibo* recibo = montaRecibo(r.cfe, r.cfeBase64, exportado, r.codigo, r.mensagem);
    recibo->copiaParametros(d);
    ItemRetorno* item = new ItemRetorno();
    item->inicia(recibo, r.codigo, r.mensagem.c_str());
    if (desconhecida) item->setFlag(ItemRetorno::SITUACAO_INCERTA);
    if (jaEmitida) item->setFlag(ItemRetorno::CUPOM_JA_GUARDADO);
    item->setDocumentoOrigem(d);
    listaRetorno->put(item);
}

// The device's answer read by the answer table: issued, or the refusal.
void ComunicaDispositivo::leRespostaDispositivo(DocumentoGeral* d, const char* resposta, Item& r) {
    std::vector<std::string> c = camposRespostaDispositivo(resposta);
    long resultado = numeroCampo(c, 1);
    r.codigo = (int)numeroCampo(c, 2);
    if (c.size() > 6) {
        r.cfeBase64 = c[6];
        r.cfe = leCFe(r.cfeBase64);
    }
    if (perfil.mfe) {
        if (c.size() > 3) r.mensagem = c[3];
    } else if (c.size() == 3) {
        r.mensagem = c[2];
    } else if (c.size() > 3) {
        r.mensagem = c[3];
    }
    RespostaLida lida;
    lida.codigo = (int)resultado;
    lida.rejeicao = r.codigo;
    lida.recibo = r.cfe.valido;
    const Leitura leitura = leResposta(
        d->tipo() == perfil.tipoCancelamento ? Estrada::DISPOSITIVO_CANCELAMENTO : Estrada::DISPOSITIVO_VENDA, lida);
    if (leitura == Leitura::CONHECIDA) {
        r.codigo = CODIGO_EMITIDO_ITEM;
        configuraRetorno(100, perfil.msgEmitido);
        statusLote = STATUS_EMITIDO_DISPOSITIVO;
        r.falhou = false;
        return;
    }
    if (leitura == Leitura::INDEFINIDA) {
        // Accepted in name only: without a readable CF-e nothing was issued that we can show.
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::executa - resposta sem CF-e valido", perfil.classe);
        r.codigo = 0;
        r.mensagem = "Resposta do dispositivo sem CF-e valido";
    }
    configuraRetorno(999, perfil.msgErro);
    if (r.codigo == 0) {
        r.codigo = 999;
        if (perfil.mfe && r.mensagem.empty()) r.mensagem = perfil.msgItemSemResposta;
    }
}

// ---------------------------------------------------------------------------

ComunicaSAT::ComunicaSAT()
    : ComunicaDispositivo({"ComunicaSAT", "DLLSAT", "EXPORTAR_XML_CFESAT_REJEITADO", "ComunicaSAT::executa - iniciando",
                           nullptr, "Emitido em contingencia no S@T", "Erro de emissao no S@T",
                           "Falha de emissao em contingencia no SAT", "Sem comunicacao com SAT",
                           "Situacao da venda no S@T desconhecida",
                           "Situacao da venda desconhecida: o SAT pode ter emitido o CF-e; sera consultada no SAT antes da proxima "
                           "venda; nao emita a venda de novo",
                           "Situacao do cancelamento no S@T desconhecida",
                           "Situacao do cancelamento desconhecida: o SAT pode ter cancelado o CF-e; sera consultado no SAT; nao "
                           "cancele de novo",
                           "35", DOC_CFE_SAT,
                           DOC_CFE_SAT_CANCELAMENTO, false}) {}

BibliotecaDispositivo* ComunicaSAT::novaBiblioteca(const char* caminho) {
    return new BibliotecaSAT(caminho);
}

char* ComunicaSAT::enviaDocumentoSAT(const char* dados, const char* codigoAtivacao) {
    return enviaLoop("enviaDocumentoSAT", VENDA, codigoAtivacao, nullptr, dados);
}

char* ComunicaSAT::enviaCancelaSAT(const char* chave, const char* dados, const char* codigoAtivacao) {
    return enviaLoop("enviaCancelaSAT", CANCELAMENTO, codigoAtivacao, chave, dados);
}

char* ComunicaSAT::enviaConsultarStatusOperacionalSAT(const char* codigoAtivacao) {
    return enviaLoop("enviaConsultarStatusOperacionalSAT", STATUS, codigoAtivacao, nullptr, nullptr);
}

ComunicaMFE::ComunicaMFE()
    : ComunicaDispositivo({"ComunicaMFE", "DLLMFE", "EXPORTAR_XML_CFEMFE_REJEITADO", "ComunicaMFE::executa - início",
                           "ComunicaMFE::executa - fim", "Emitido no MFE", "Erro de emissao no MFE",
                           "Falha de emissao no MFE", "Sem comunicacao com MFE ou MFE Desconectado",
                           "Situacao da venda no MFE desconhecida",
                           "Situacao da venda desconhecida: o MFE pode ter emitido o CF-e; sera consultada no MFE antes da proxima "
                           "venda; nao emita a venda de novo",
                           "Situacao do cancelamento no MFE desconhecida",
                           "Situacao do cancelamento desconhecida: o MFE pode ter cancelado o CF-e; sera consultado no MFE; nao "
                           "cancele de novo",
                           "23", DOC_CFE_MFE,
                           DOC_CFE_MFE_CANCELAMENTO, true}) {}

BibliotecaDispositivo* ComunicaMFE::novaBiblioteca(const char* caminho) {
    return new BibliotecaMFE(caminho);
}

char* ComunicaMFE::enviaDocumentoMFE(const char* dados) {
    Empresa* e = geral.empresa;
    std::string codigo = e ? e->MFE_CODATIVACAO : "";
    return enviaLoop("enviaDocumentoMFE", VENDA, e ? codigo.c_str() : nullptr, nullptr, dados);
}

char* ComunicaMFE::enviaCancelaMFE(const char* chave, const char* dados) {
    Empresa* e = geral.empresa;
    std::string codigo = e ? e->MFE_CODATIVACAO : "";
    return enviaLoop("enviaCancelaMFE", CANCELAMENTO, e ? codigo.c_str() : nullptr, chave, dados);
}
