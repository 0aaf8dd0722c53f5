/* Stand-in of the SAT and MFE vendor libraries: the entry points the product
 * calls, with the vendor's names, plus a scripting entry that the tests reach
 * through their own dlopen of the same file (the loader hands back the same
 * object, so both see one state).
 *
 * Each call plays the next scripted answer (an empty script answers NULL) and
 * is recorded: function, session, activation code, key and data. An answer is
 * a heap buffer freed at the next call, as a vendor's static buffer would be
 * overwritten: a binding that keeps or frees it shows up under ASan. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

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

static pthread_mutex_t trava = PTHREAD_MUTEX_INITIALIZER;
static char** roteiro;       /* answers, NULL entries answer NULL */
static int* roteiroNulo;
static int tamanhoRoteiro, proximaResposta;
static struct chamada* chamadas;
static int quantidadeChamadas;
static char* ultimaResposta;

static char* copia(const char* t) {
    if (!t) return NULL;
    size_t n = strlen(t) + 1;
    char* c = (char*)malloc(n);
    if (c) memcpy(c, t, n);
    return c;
}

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
    pthread_mutex_unlock(&trava);
}

/* resposta NULL: the call answers NULL. */
EXPORTA void dispositivo_roteiro(const char* resposta) {
    pthread_mutex_lock(&trava);
    roteiro = (char**)realloc(roteiro, sizeof(char*) * (size_t)(tamanhoRoteiro + 1));
    roteiroNulo = (int*)realloc(roteiroNulo, sizeof(int) * (size_t)(tamanhoRoteiro + 1));
    roteiro[tamanhoRoteiro] = copia(resposta);
    roteiroNulo[tamanhoRoteiro] = resposta == NULL;
    tamanhoRoteiro++;
    pthread_mutex_unlock(&trava);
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

static const char* responde(const char* funcao, int sessao, const char* codigo, const char* chave, const char* dados) {
    pthread_mutex_lock(&trava);
    free(ultimaResposta);
    ultimaResposta = NULL;
    chamadas = (struct chamada*)realloc(chamadas, sizeof(struct chamada) * (size_t)(quantidadeChamadas + 1));
    struct chamada* c = &chamadas[quantidadeChamadas++];
    strncpy(c->funcao, funcao, sizeof(c->funcao) - 1);
    c->funcao[sizeof(c->funcao) - 1] = 0;
    c->sessao = sessao;
    c->codigo = copia(codigo);
    c->chave = copia(chave);
    c->dados = copia(dados);
    if (proximaResposta < tamanhoRoteiro) {
        int i = proximaResposta++;
        if (!roteiroNulo[i]) ultimaResposta = copia(roteiro[i]);
    }
    const char* r = ultimaResposta;
    pthread_mutex_unlock(&trava);
    return r;
}

/* Vendor entries. */
EXPORTA const char* EnviarDadosVenda(int sessao, const char* codigo, const char* dados) {
    return responde("EnviarDadosVenda", sessao, codigo, NULL, dados);
}

#ifndef SEM_CANCELAMENTO
EXPORTA const char* CancelarUltimaVenda(int sessao, const char* codigo, const char* chave, const char* dados) {
    return responde("CancelarUltimaVenda", sessao, codigo, chave, dados);
}
#endif

#define TEXTO_(x) #x
#define TEXTO(x) TEXTO_(x)
EXPORTA const char* NOME_STATUS(int sessao, const char* codigo) {
    return responde(TEXTO(NOME_STATUS), sessao, codigo, NULL, NULL);
}

__attribute__((destructor)) static void encerra(void) {
    dispositivo_limpa();
}
