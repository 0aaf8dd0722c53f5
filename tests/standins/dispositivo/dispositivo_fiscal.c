/* Stand-in of the SAT and MFE vendor libraries: the entry points the product
 * calls, with the vendor's names, plus a scripting entry that the tests reach
 * through their own dlopen of the same file (the loader hands back the same
 * object, so both see one state).
 *
 * Each call plays the next scripted answer (an empty script answers NULL) and
 * is recorded: function, session, activation code, key and data. An answer is
 * a heap buffer freed at the next call, as a vendor's static buffer would be
 * overwritten: a binding that keeps or frees it shows up under ASan.
 *
 * Like a real device it remembers what it did in each session: a sale or a
 * cancellation on a session it already used is refused with 06097 (07097 for
 * a cancellation; no script entry used), and ConsultarNumeroSessao repeats that session's
 * answer (which begins with that session's number, whatever the script
 * wrote there), or 11003 for a session it never processed.
 * dispositivo_consultas_trocadas makes the next session queries answer with
 * another session's kept answer, as a device that mixes its sessions up. A scripted answer may
 * be delivered other than it was made (dispositivo_roteiro_entrega): the
 * device did what the answer says, the caller gets NULL, garbage, the
 * answer cut in half, or hangs until dispositivo_solta (at most 120 s).
 * dispositivo_consultas_nulas makes the next session queries answer NULL.
 * dispositivo_cupons counts the sales issued (06000), dispositivo_cancelamentos
 * the cancellations made (07000).
 *
 * KOVRENA_DISPOSITIVO_PASTA (environment) gives the device a memory that
 * outlives the process, as a real device's outlives its caller: each
 * session it uses is also written there as a file named by the session
 * (its answer, a newline, the call's data) and read back when asked for.
 * Then a sale or cancellation with no script entry left is done, as by a
 * working device, with a CF-e of its own (key made from the session), and
 * its answer comes back up to KOVRENA_DISPOSITIVO_DEMORA_MS ms after the
 * device did it: a caller killed meanwhile leaves a sale the device made. */
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define EXPORTA __attribute__((visibility("default")))

#ifndef NOME_STATUS
#define NOME_STATUS ConsultarStatusOperacional
#endif

struct chamada {
    char funcao[40];
    int sessao;
    char* codigo;
    char* chave;
    char* dados;
};

enum { ENTREGA_NORMAL, ENTREGA_NULA, ENTREGA_LIXO, ENTREGA_CORTADA, ENTREGA_TRAVA };

struct sessao {
    int numero;
    char* resposta;
};

static pthread_mutex_t trava = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t soltura = PTHREAD_COND_INITIALIZER;
static char** roteiro;       /* answers, NULL entries answer NULL */
static int* roteiroNulo;
static int* roteiroEntrega;
static int tamanhoRoteiro, proximaResposta;
static struct chamada* chamadas;
static int quantidadeChamadas;
static char* ultimaResposta;
static struct sessao* sessoes;
static int quantidadeSessoes;
static int consultasNulas, consultasTrocadas, travadas, geracaoSoltura;

static char* copia(const char* t) {
    if (!t) return NULL;
    size_t n = strlen(t) + 1;
    char* c = (char*)malloc(n);
    if (c) memcpy(c, t, n);
    return c;
}

static char* respostaDaSessao(const char* resposta, int sessao);
static void guardaSessao(int sessao, const char* resposta);
static void persisteSessao(int sessao, const char* resposta, const char* dados);

/* Script entries. */
EXPORTA void dispositivo_limpa(void) {
    pthread_mutex_lock(&trava);
    for (int i = 0; i < tamanhoRoteiro; i++) free(roteiro[i]);
    free(roteiro);
    free(roteiroNulo);
    roteiro = NULL;
    roteiroNulo = NULL;
    tamanhoRoteiro = proximaResposta = 0;
    for (int i = 0; i < quantidadeChamadas; i++) {
        free(chamadas[i].codigo);
        free(chamadas[i].chave);
        free(chamadas[i].dados);
    }
    free(chamadas);
    chamadas = NULL;
    quantidadeChamadas = 0;
    free(ultimaResposta);
    ultimaResposta = NULL;
    for (int i = 0; i < quantidadeSessoes; i++) free(sessoes[i].resposta);
    free(sessoes);
    sessoes = NULL;
    quantidadeSessoes = 0;
    free(roteiroEntrega);
    roteiroEntrega = NULL;
    consultasNulas = consultasTrocadas = 0;
    pthread_mutex_unlock(&trava);
}

/* resposta NULL: the call answers NULL (and the device did nothing).
 * entrega: how the answer reaches the caller (0 as made, 1 NULL, 2 garbage,
 * 3 cut in half, 4 after dispositivo_solta). */
EXPORTA void dispositivo_roteiro_entrega(const char* resposta, int entrega) {
    pthread_mutex_lock(&trava);
    roteiro = (char**)realloc(roteiro, sizeof(char*) * (size_t)(tamanhoRoteiro + 1));
    roteiroNulo = (int*)realloc(roteiroNulo, sizeof(int) * (size_t)(tamanhoRoteiro + 1));
    roteiroEntrega = (int*)realloc(roteiroEntrega, sizeof(int) * (size_t)(tamanhoRoteiro + 1));
    roteiro[tamanhoRoteiro] = copia(resposta);
    roteiroNulo[tamanhoRoteiro] = resposta == NULL;
    roteiroEntrega[tamanhoRoteiro] = entrega;
    tamanhoRoteiro++;
    pthread_mutex_unlock(&trava);
}

EXPORTA void dispositivo_roteiro(const char* resposta) {
    dispositivo_roteiro_entrega(resposta, ENTREGA_NORMAL);
}

EXPORTA void dispositivo_consultas_nulas(int quantas) {
    pthread_mutex_lock(&trava);
    consultasNulas = quantas;
    pthread_mutex_unlock(&trava);
}

/* The device remembers a session of another process's (a killed one): its
 * answer, as that call made it. */
EXPORTA void dispositivo_sessao_feita(int sessao, const char* resposta) {
    pthread_mutex_lock(&trava);
    guardaSessao(sessao, resposta);
    persisteSessao(sessao, resposta, NULL);
    pthread_mutex_unlock(&trava);
}

EXPORTA void dispositivo_consultas_trocadas(int quantas) {
    pthread_mutex_lock(&trava);
    consultasTrocadas = quantas;
    pthread_mutex_unlock(&trava);
}

/* Lets every hung call return. */
EXPORTA void dispositivo_solta(void) {
    pthread_mutex_lock(&trava);
    geracaoSoltura++;
    pthread_cond_broadcast(&soltura);
    pthread_mutex_unlock(&trava);
}

/* Calls hung right now. */
EXPORTA int dispositivo_travadas(void) {
    pthread_mutex_lock(&trava);
    int n = travadas;
    pthread_mutex_unlock(&trava);
    return n;
}

static int sessoesCom(const char* codigo) {
    pthread_mutex_lock(&trava);
    int n = 0;
    for (int i = 0; i < quantidadeSessoes; i++) {
        const char* p = strchr(sessoes[i].resposta, '|');
        if (p && strncmp(p + 1, codigo, strlen(codigo)) == 0) n++;
    }
    pthread_mutex_unlock(&trava);
    return n;
}

/* Sales the device issued (sessions whose answer carries 06000). */
EXPORTA int dispositivo_cupons(void) {
    return sessoesCom("06000|");
}

/* Cancellations the device made (sessions whose answer carries 07000). */
EXPORTA int dispositivo_cancelamentos(void) {
    return sessoesCom("07000|");
}

EXPORTA int dispositivo_chamadas(void) {
    pthread_mutex_lock(&trava);
    int n = quantidadeChamadas;
    pthread_mutex_unlock(&trava);
    return n;
}

/* Texts stay valid until dispositivo_limpa. 0 out of range. */
EXPORTA int dispositivo_chamada(int i, const char** funcao, int* sessao, const char** codigo, const char** chave,
                                const char** dados) {
    pthread_mutex_lock(&trava);
    int ok = i >= 0 && i < quantidadeChamadas;
    if (ok) {
        *funcao = chamadas[i].funcao;
        *sessao = chamadas[i].sessao;
        *codigo = chamadas[i].codigo;
        *chave = chamadas[i].chave;
        *dados = chamadas[i].dados;
    }
    pthread_mutex_unlock(&trava);
    return ok;
}

static const char* pastaPersistente(void) {
    const char* p = getenv("KOVRENA_DISPOSITIVO_PASTA");
    return p && *p ? p : NULL;
}

static void guardaSessao(int sessao, const char* resposta) {
    sessoes = (struct sessao*)realloc(sessoes, sizeof(struct sessao) * (size_t)(quantidadeSessoes + 1));
    sessoes[quantidadeSessoes].numero = sessao;
    sessoes[quantidadeSessoes].resposta = respostaDaSessao(resposta, sessao);
    quantidadeSessoes++;
}

/* The session's file, whole or not at all (written aside, then renamed). */
static void persisteSessao(int sessao, const char* resposta, const char* dados) {
    const char* pasta = pastaPersistente();
    if (!pasta) return;
    char final[PATH_MAX], temp[PATH_MAX];
    snprintf(final, sizeof final, "%s/%d", pasta, sessao);
    snprintf(temp, sizeof temp, "%s/.%d.%d", pasta, sessao, (int)getpid());
    FILE* f = fopen(temp, "wb");
    if (!f) return;
    char* r = respostaDaSessao(resposta, sessao);
    int ok = r && fprintf(f, "%s\n%s", r, dados ? dados : "") >= 0;
    free(r);
    if (fclose(f) != 0 || !ok || rename(temp, final) != 0) unlink(temp);
}

static const char* sessaoGuardada(int numero) {
    for (int i = 0; i < quantidadeSessoes; i++)
        if (sessoes[i].numero == numero) return sessoes[i].resposta;
    const char* pasta = pastaPersistente();
    if (!pasta) return NULL;
    char caminho[PATH_MAX];
    snprintf(caminho, sizeof caminho, "%s/%d", pasta, numero);
    FILE* f = fopen(caminho, "rb");
    if (!f) return NULL;
    char linha[8192];
    char* lida = fgets(linha, sizeof linha, f);
    fclose(f);
    if (!lida) return NULL;
    linha[strcspn(linha, "\n")] = 0;
    guardaSessao(numero, linha);
    return sessoes[quantidadeSessoes - 1].resposta;
}

/* Base64 of t, on the heap. */
static char* base64(const char* t) {
    static const char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t n = strlen(t);
    char* r = (char*)malloc((n + 2) / 3 * 4 + 1);
    if (!r) return NULL;
    size_t j = 0;
    for (size_t i = 0; i < n; i += 3) {
        unsigned v = (unsigned)(unsigned char)t[i] << 16;
        if (i + 1 < n) v |= (unsigned)(unsigned char)t[i + 1] << 8;
        if (i + 2 < n) v |= (unsigned char)t[i + 2];
        r[j++] = alfabeto[(v >> 18) & 63];
        r[j++] = alfabeto[(v >> 12) & 63];
        r[j++] = i + 1 < n ? alfabeto[(v >> 6) & 63] : '=';
        r[j++] = i + 2 < n ? alfabeto[v & 63] : '=';
    }
    r[j] = 0;
    return r;
}

/* What a working device answers to a sale (or a cancellation of the sale
 * of key chave): a CF-e whose key (43 digits and the modulo-11 check
 * digit) carries the session. */
static char* respostaAutomatica(int sessao, int venda, const char* chave) {
    char k[48];
    snprintf(k, sizeof k, "3524051122233300018159900001234%06d%06d", sessao % 1000000, venda ? 123456 : 654321);
    int soma = 0, peso = 2;
    for (int i = 42; i >= 0; i--) {
        soma += (k[i] - '0') * peso;
        peso = peso == 9 ? 2 : peso + 1;
    }
    int dv = 11 - soma % 11;
    k[43] = (char)('0' + (dv >= 10 ? 0 : dv));
    k[44] = 0;
    char cfe[1024];
    snprintf(cfe, sizeof cfe,
             "<%s><infCFe Id=\"CFe%s\" versao=\"0.07\"%s%s%s><ide><cUF>35</cUF><cNF>123456</cNF><mod>59</mod>"
             "<nserieSAT>900001234</nserieSAT><nCFe>%06d</nCFe><dEmi>20240517</dEmi><hEmi>101530</hEmi>"
             "<signAC>SGR-SAT</signAC><tpAmb>2</tpAmb></ide><emit><CNPJ>11222333000181</CNPJ></emit></infCFe>"
             "<Signature><SignatureValue>YWJj</SignatureValue></Signature></%s>",
             venda ? "CFe" : "CFeCanc", k, venda ? "" : " chCanc=\"", venda ? "" : (chave ? chave : ""),
             venda ? "" : "\"", sessao % 1000000, venda ? "CFe" : "CFeCanc");
    char* b = base64(cfe);
    size_t n = strlen(b ? b : "") + 128;
    char* r = (char*)malloc(n);
    if (r)
        snprintf(r, n, "%d|%s|0000|%s|||%s|20240517101530|CFe%s|10.00||", sessao, venda ? "06000" : "07000",
                 venda ? "Emitido com sucesso" : "Cancelado com sucesso", b ? b : "", k);
    free(b);
    return r;
}

static const char* outraSessaoGuardada(int numero) {
    for (int i = 0; i < quantidadeSessoes; i++)
        if (sessoes[i].numero != numero) return sessoes[i].resposta;
    return NULL;
}

/* The answer as kept for its session: its first field is the session. */
static char* respostaDaSessao(const char* resposta, int sessao) {
    const char* resto = strchr(resposta, '|');
    if (!resto) return copia(resposta);
    size_t n = strlen(resto) + 16;
    char* r = (char*)malloc(n);
    if (r) snprintf(r, n, "%d%s", sessao, resto);
    return r;
}

static void anota(const char* funcao, int sessao, const char* codigo, const char* chave, const char* dados) {
    chamadas = (struct chamada*)realloc(chamadas, sizeof(struct chamada) * (size_t)(quantidadeChamadas + 1));
    struct chamada* c = &chamadas[quantidadeChamadas++];
    strncpy(c->funcao, funcao, sizeof(c->funcao) - 1);
    c->funcao[sizeof(c->funcao) - 1] = 0;
    c->sessao = sessao;
    c->codigo = copia(codigo);
    c->chave = copia(chave);
    c->dados = copia(dados);
}

/* fiscal: a sale or a cancellation, which uses up its session. */
static const char* responde(const char* funcao, int sessao, const char* codigo, const char* chave, const char* dados,
                            int fiscal) {
    pthread_mutex_lock(&trava);
    free(ultimaResposta);
    ultimaResposta = NULL;
    anota(funcao, sessao, codigo, chave, dados);
    char usada[96];
    if (fiscal && sessaoGuardada(sessao)) {
        snprintf(usada, sizeof usada, "%d|%s|0000|Numero de sessao ja utilizado||", sessao,
                 strcmp(funcao, "EnviarDadosVenda") == 0 ? "06097" : "07097");
        ultimaResposta = copia(usada);
        const char* r = ultimaResposta;
        pthread_mutex_unlock(&trava);
        return r;
    }
    int entrega = ENTREGA_NORMAL;
    if (proximaResposta < tamanhoRoteiro) {
        int i = proximaResposta++;
        entrega = roteiroEntrega ? roteiroEntrega[i] : ENTREGA_NORMAL;
        if (!roteiroNulo[i]) {
            ultimaResposta = copia(roteiro[i]);
            /* A refusal of a busy or used session does not use it up. */
            const char* codigo = strchr(roteiro[i], '|');
            int recusaSessao = codigo && (strncmp(codigo + 1, "06097", 5) == 0 || strncmp(codigo + 1, "07097", 5) == 0);
            if (fiscal && !recusaSessao) {
                guardaSessao(sessao, roteiro[i]);
                persisteSessao(sessao, roteiro[i], dados);
            }
        }
    } else if (fiscal && pastaPersistente()) {
        ultimaResposta = respostaAutomatica(sessao, strcmp(funcao, "EnviarDadosVenda") == 0, chave);
        if (ultimaResposta) {
            guardaSessao(sessao, ultimaResposta);
            persisteSessao(sessao, ultimaResposta, dados);
        }
        const char* demora = getenv("KOVRENA_DISPOSITIVO_DEMORA_MS");
        if (demora && atoi(demora) > 0) usleep((useconds_t)(rand() % atoi(demora)) * 1000);
    }
    if (entrega == ENTREGA_TRAVA) {
        struct timespec limite;
        clock_gettime(CLOCK_REALTIME, &limite);
        limite.tv_sec += 120;
        int geracao = geracaoSoltura;
        travadas++;
        while (geracao == geracaoSoltura)
            if (pthread_cond_timedwait(&soltura, &trava, &limite) == ETIMEDOUT) break;
        travadas--;
    } else if (entrega == ENTREGA_NULA) {
        free(ultimaResposta);
        ultimaResposta = NULL;
    } else if (entrega == ENTREGA_LIXO) {
        free(ultimaResposta);
        ultimaResposta = copia("\x01\x02ERRO#COMUNICACAO USB\xff");
    } else if (entrega == ENTREGA_CORTADA && ultimaResposta) {
        ultimaResposta[strlen(ultimaResposta) / 2] = 0;
    }
    const char* r = ultimaResposta;
    pthread_mutex_unlock(&trava);
    return r;
}

/* Vendor entries. */
EXPORTA const char* EnviarDadosVenda(int sessao, const char* codigo, const char* dados) {
    return responde("EnviarDadosVenda", sessao, codigo, NULL, dados, 1);
}

#ifndef SEM_CANCELAMENTO
EXPORTA const char* CancelarUltimaVenda(int sessao, const char* codigo, const char* chave, const char* dados) {
    return responde("CancelarUltimaVenda", sessao, codigo, chave, dados, 1);
}
#endif

/* What became of session consultada: its own answer again, 11003 when none. */
EXPORTA const char* ConsultarNumeroSessao(int sessao, const char* codigo, int consultada) {
    pthread_mutex_lock(&trava);
    free(ultimaResposta);
    ultimaResposta = NULL;
    char texto[24];
    snprintf(texto, sizeof texto, "%d", consultada);
    anota("ConsultarNumeroSessao", sessao, codigo, texto, NULL);
    if (consultasNulas > 0) {
        consultasNulas--;
    } else if (consultasTrocadas > 0 && outraSessaoGuardada(consultada)) {
        consultasTrocadas--;
        ultimaResposta = copia(outraSessaoGuardada(consultada));
    } else {
        const char* guardada = sessaoGuardada(consultada);
        char inexistente[96];
        snprintf(inexistente, sizeof inexistente, "%d|11003|Sessao nao existe|0000|", sessao);
        ultimaResposta = copia(guardada ? guardada : inexistente);
    }
    const char* r = ultimaResposta;
    pthread_mutex_unlock(&trava);
    return r;
}

#define TEXTO_(x) #x
#define TEXTO(x) TEXTO_(x)
EXPORTA const char* NOME_STATUS(int sessao, const char* codigo) {
    return responde(TEXTO(NOME_STATUS), sessao, codigo, NULL, NULL, 0);
}

__attribute__((destructor)) static void encerra(void) {
    dispositivo_limpa();
}
