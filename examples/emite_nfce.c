/*
 * A point-of-sale host in a few lines: loads libKovrenaFramework.so, applies
 * a key=value settings file through the exported configuration functions,
 * emits an NFC-e in the service's Envio layout and prints the reply.
 *
 *   kovrena_emite_nfce [-b library] [-c settings] [-e envio]
 *
 * Settings file: one "key=value" a line; blank lines and lines starting
 * with '#' are skipped. "diretorio" goes to ConfiguraDiretorio; "CNPJ",
 * "ChaveAcesso" and "ChaveParceiro" go together to ConfiguraKovrena (after
 * every other key, so that "AMBIENTE" is already set); every other key goes
 * to Configura. Values are never printed: the file holds the company's keys.
 *
 * The library keeps a PDF copy of each receipt in "<base directory>/recibos"
 * but does not make that folder; this host makes it (owner-only) in the base
 * directory the settings name, else in the library's own directory.
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KovrenaFramework.h"

#ifndef KOVRENA_BIBLIOTECA_PADRAO
#define KOVRENA_BIBLIOTECA_PADRAO "libKovrenaFramework.so"
#endif
/* Where the library keeps its databases, and its base directory unless
 * "diretorio" names another. */
#define KOVRENA_DIRETORIO_APLICACAO "/usr/bin/KovrenaFW/"

#ifndef KOVRENA_EXEMPLOS
#define KOVRENA_EXEMPLOS "examples"
#endif

/* Loaded with dlopen, so the functions are reached through pointers of the
 * header's own types. */
struct Biblioteca {
    void* handle;
    __typeof__(KovrenaFramework_EmiteDocumento)* emiteDocumento;
    __typeof__(KovrenaFramework_Configura)* configura;
    __typeof__(KovrenaFramework_ConfiguraDiretorio)* configuraDiretorio;
    __typeof__(KovrenaFramework_ConfiguraKovrena)* configuraKovrena;
    char* diretorio; /* "diretorio" of the settings, or NULL */
};

static void* simbolo(void* h, const char* nome, int* falhas) {
    void* s = dlsym(h, nome);
    if (!s) {
        fprintf(stderr, "funcao %s ausente na biblioteca\n", nome);
        (*falhas)++;
    }
    return s;
}

static int carregaBiblioteca(struct Biblioteca* b, const char* caminho) {
    int falhas = 0;
    b->handle = dlopen(caminho, RTLD_NOW | RTLD_LOCAL);
    if (!b->handle) {
        fprintf(stderr, "nao foi possivel carregar %s: %s\n", caminho, dlerror());
        return 0;
    }
    /* POSIX guarantees that a data pointer from dlsym converts to a function pointer. */
    *(void**)&b->emiteDocumento = simbolo(b->handle, "KovrenaFramework_EmiteDocumento", &falhas);
    *(void**)&b->configura = simbolo(b->handle, "KovrenaFramework_Configura", &falhas);
    *(void**)&b->configuraDiretorio = simbolo(b->handle, "KovrenaFramework_ConfiguraDiretorio", &falhas);
    *(void**)&b->configuraKovrena = simbolo(b->handle, "KovrenaFramework_ConfiguraKovrena", &falhas);
    return falhas == 0;
}

static char* apara(char* s) {
    char* fim;
    while (*s == ' ' || *s == '\t') s++;
    fim = s + strlen(s);
    while (fim > s && (fim[-1] == ' ' || fim[-1] == '\t' || fim[-1] == '\r' || fim[-1] == '\n')) *--fim = '\0';
    return s;
}

static char* duplica(const char* s) {
    size_t n = strlen(s) + 1;
    char* c = malloc(n);
    if (c) memcpy(c, s, n);
    return c;
}

/* Reads the settings file and, when aplicar, applies it; 0 when it cannot be
 * read or a line is malformed. It is read once without applying first, so a
 * bad file changes nothing. */
static int leConfiguracao(struct Biblioteca* b, const char* arquivo, int aplicar) {
    char linha[4096];
    char* cnpj = NULL;
    char* chaveAcesso = NULL;
    char* chaveParceiro = NULL;
    int numero = 0;
    int ok = 1;
    FILE* f = fopen(arquivo, "r");
    if (!f) {
        fprintf(stderr, "nao foi possivel ler as configuracoes em %s\n", arquivo);
        return 0;
    }
    while (fgets(linha, sizeof linha, f)) {
        char* chave;
        char* valor;
        char* igual;
        numero++;
        if (!strchr(linha, '\n') && !feof(f)) {
            fprintf(stderr, "%s:%d: linha longa demais\n", arquivo, numero);
            ok = 0;
            break;
        }
        chave = apara(linha);
        if (*chave == '\0' || *chave == '#') continue;
        igual = strchr(chave, '=');
        if (!igual) {
            fprintf(stderr, "%s:%d: esperado chave=valor\n", arquivo, numero);
            ok = 0;
            break;
        }
        *igual = '\0';
        chave = apara(chave);
        valor = apara(igual + 1);
        if (*chave == '\0') {
            fprintf(stderr, "%s:%d: chave vazia\n", arquivo, numero);
            ok = 0;
            break;
        }
        if (strcmp(chave, "diretorio") == 0) {
            free(b->diretorio);
            b->diretorio = duplica(valor);
            if (aplicar) b->configuraDiretorio(valor);
        } else if (strcmp(chave, "CNPJ") == 0) {
            free(cnpj);
            cnpj = duplica(valor);
        } else if (strcmp(chave, "ChaveAcesso") == 0) {
            free(chaveAcesso);
            chaveAcesso = duplica(valor);
        } else if (strcmp(chave, "ChaveParceiro") == 0) {
            free(chaveParceiro);
            chaveParceiro = duplica(valor);
        } else if (aplicar) {
            b->configura(chave, valor);
        }
        if (aplicar) printf("configurado: %s\n", chave);
    }
    fclose(f);
    if (ok && (cnpj || chaveAcesso || chaveParceiro)) {
        if (!cnpj || !chaveAcesso || !chaveParceiro) {
            fprintf(stderr, "%s: CNPJ, ChaveAcesso e ChaveParceiro vao juntos\n", arquivo);
            ok = 0;
        } else if (aplicar) {
            b->configuraKovrena(cnpj, chaveAcesso, chaveParceiro);
        }
    }
    free(cnpj);
    free(chaveAcesso);
    free(chaveParceiro);
    return ok;
}

static char* leArquivo(const char* caminho) {
    char* dados = NULL;
    long tamanho;
    FILE* f = fopen(caminho, "rb");
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (tamanho = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        dados = malloc((size_t)tamanho + 1);
        if (dados && fread(dados, 1, (size_t)tamanho, f) != (size_t)tamanho) {
            free(dados);
            dados = NULL;
        }
        if (dados) dados[tamanho] = '\0';
    }
    fclose(f);
    return dados;
}

/* Makes "<base directory>/recibos", where the library writes the receipts'
 * PDF copies; without it receipts still print, with no PDF. */
static void criaPastaRecibos(const char* base) {
    char pasta[4096];
    size_t n = strlen(base);
    int r = snprintf(pasta, sizeof pasta, "%s%srecibos", base, (n > 0 && base[n - 1] == '/') ? "" : "/");
    if (r < 0 || (size_t)r >= sizeof pasta) {
        fprintf(stderr, "diretorio base longo demais: recibos sem PDF\n");
        return;
    }
    if (mkdir(pasta, 0700) != 0 && errno != EEXIST)
        fprintf(stderr, "nao foi possivel criar %s (%s): recibos sem PDF\n", pasta, strerror(errno));
    else
        printf("recibos em PDF: %s\n", pasta);
}

static void uso(const char* programa) {
    fprintf(stderr,
            "uso: %s [-b biblioteca] [-c configuracoes] [-e envio]\n"
            "  -b  a biblioteca a carregar (padrao: %s)\n"
            "  -c  arquivo chave=valor (padrao: %s/kovrena.conf)\n"
            "  -e  a NFC-e no layout Envio (padrao: %s/nfce_envio.xml)\n",
            programa, KOVRENA_BIBLIOTECA_PADRAO, KOVRENA_EXEMPLOS, KOVRENA_EXEMPLOS);
}

int main(int argc, char** argv) {
    const char* caminhoBiblioteca = KOVRENA_BIBLIOTECA_PADRAO;
    const char* configuracoes = KOVRENA_EXEMPLOS "/kovrena.conf";
    const char* envio = KOVRENA_EXEMPLOS "/nfce_envio.xml";
    struct Biblioteca b;
    char* documento;
    char* resposta;
    int opcao;

    while ((opcao = getopt(argc, argv, "b:c:e:h")) != -1) {
        switch (opcao) {
            case 'b': caminhoBiblioteca = optarg; break;
            case 'c': configuracoes = optarg; break;
            case 'e': envio = optarg; break;
            default: uso(argv[0]); return 2;
        }
    }
    if (optind != argc) {
        uso(argv[0]);
        return 2;
    }

    documento = leArquivo(envio);
    if (!documento) {
        fprintf(stderr, "nao foi possivel ler o documento em %s\n", envio);
        return 2;
    }
    memset(&b, 0, sizeof b);
    if (!leConfiguracao(&b, configuracoes, 0) || !carregaBiblioteca(&b, caminhoBiblioteca) ||
        !leConfiguracao(&b, configuracoes, 1)) {
        free(documento);
        free(b.diretorio);
        return 2;
    }
    /* After the settings: the library has started and made its directories. */
    criaPastaRecibos(b.diretorio ? b.diretorio : KOVRENA_DIRETORIO_APLICACAO);
    free(b.diretorio);

    resposta = b.emiteDocumento(documento, NULL);
    free(documento);
    if (!resposta) {
        fprintf(stderr, "a biblioteca nao devolveu resposta\n");
        return 1;
    }
    printf("%s\n", resposta);
    /* The library stays loaded: its threads are stopped by its own exit handlers. */
    return 0;
}
