/*
 * A point-of-sale host in a few lines: loads libKovrenaFramework.so, applies
 * a key=value settings file through the exported configuration functions,
 * emits an NFC-e in the service's Envio layout and prints the reply and its
 * key facts (code, number, access key, the receipt's PDF).
 *
 *   kovrena_emite_nfce [-b library] [-c settings] [-e envio] [-r]
 *
 * -r sends the documents kept pending (offline contingency) instead of
 * emitting. The exit status is 0 when every returned document is authorised
 * (SitCodigo 100), kept pending (108, also when its outcome is unknown: the
 * library settles it, do not emit again) or issued on the SAT (105), 1 when
 * the reply says anything else,
 * 2 when the settings, the document or the library cannot be used.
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
    __typeof__(KovrenaFramework_EnviarDocumentosPendientesCantidad)* enviaPendentes;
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
    *(void**)&b->enviaPendentes = simbolo(b->handle, "KovrenaFramework_EnviarDocumentosPendientesCantidad", &falhas);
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

/* The text between the first abre and the fecha after it, when abre lies
 * before fim; copied, NULL when there is none. */
static char* entre(const char* inicio, const char* fim, const char* abre, const char* fecha) {
    const char* a = strstr(inicio, abre);
    const char* f;
    char* r;
    if (!a || a >= fim) return NULL;
    a += strlen(abre);
    f = strstr(a, fecha);
    if (!f || f > fim) return NULL;
    r = malloc((size_t)(f - a) + 1);
    if (!r) return NULL;
    memcpy(r, a, (size_t)(f - a));
    r[f - a] = '\0';
    return r;
}

/* The text of the first <tag>...</tag> between inicio and fim. A returned
 * document sits in the reply as escaped text, so its tags are also looked
 * for as &lt;tag&gt;. Enough for the library's replies, whose elements of
 * interest hold plain text. */
static char* elemento(const char* inicio, const char* fim, const char* tag) {
    char abre[64], fecha[64];
    char* r;
    snprintf(abre, sizeof abre, "<%s>", tag);
    snprintf(fecha, sizeof fecha, "</%s>", tag);
    r = entre(inicio, fim, abre, fecha);
    if (r) return r;
    snprintf(abre, sizeof abre, "&lt;%s&gt;", tag);
    snprintf(fecha, sizeof fecha, "&lt;/%s&gt;", tag);
    return entre(inicio, fim, abre, fecha);
}

/* As elemento, from the returned document's XML (DocXMLBase64) when the
 * reply does not carry the tag itself. */
static char* elementoOuDoXML(const char* inicio, const char* fim, const char* tag, const char* xml, const char* tagXML) {
    char* r = elemento(inicio, fim, tag);
    if (!r && xml) r = elemento(xml, xml + strlen(xml), tagXML);
    return r;
}

static char* decodificaBase64(const char* t) {
    static const char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t n = strlen(t), i, o = 0;
    unsigned int acumulado = 0;
    int bits = 0;
    char* r = malloc(n / 4 * 3 + 4);
    if (!r) return NULL;
    for (i = 0; i < n && t[i] != '='; i++) {
        const char* p = strchr(alfabeto, t[i]);
        if (!p) continue; /* line breaks */
        acumulado = ((acumulado << 6) | (unsigned int)(p - alfabeto)) & 0xFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            r[o++] = (char)((acumulado >> bits) & 0xFFu);
        }
    }
    r[o] = '\0';
    return r;
}

static const char* ou(const char* s, const char* padrao) {
    return s ? s : padrao;
}

/* An access key is 44 digits; anything else is not used in a path. */
static int chaveValida(const char* chave) {
    size_t i;
    if (!chave || strlen(chave) != 44) return 0;
    for (i = 0; i < 44; i++)
        if (chave[i] < '0' || chave[i] > '9') return 0;
    return 1;
}

/* Prints the receipt PDFs the library left for an NFC-e: one, or the two
 * copies (-E, -C) of a contingency NFC-e. */
static void mostraRecibos(const char* pastaRecibos, const char* chave) {
    static const char* const sufixos[] = {"", "-E", "-C"};
    char caminho[4096];
    struct stat st;
    size_t i;
    if (!*pastaRecibos || !chaveValida(chave)) return;
    for (i = 0; i < sizeof sufixos / sizeof sufixos[0]; i++) {
        int r = snprintf(caminho, sizeof caminho, "%s/NFCeNFe%s%s.pdf", pastaRecibos, chave, sufixos[i]);
        if (r > 0 && (size_t)r < sizeof caminho && stat(caminho, &st) == 0 && S_ISREG(st.st_mode))
            printf("recibo em PDF: %s\n", caminho);
    }
}

/* Prints the key facts of the reply; 1 when it holds documents and every
 * one is authorised (100), kept pending (108) or issued on the SAT (105, the
 * CF-e of the SAT fallback). */
static int mostraResposta(const char* resposta, const char* pastaRecibos) {
    const char* item = strstr(resposta, "<DocumentosItem>");
    const char* fimMensagem = item ? item : resposta + strlen(resposta);
    char* codigo = elemento(resposta, fimMensagem, "Codigo");
    char* descricao = elemento(resposta, fimMensagem, "Descricao");
    int documentos = 0;
    int aceitos = 0;
    printf("resposta: Codigo %s (%s)\n", ou(codigo, "ausente"), ou(descricao, ""));
    free(codigo);
    free(descricao);
    while (item) {
        const char* proximo = strstr(item + 1, "<DocumentosItem>");
        const char* fim = proximo ? proximo : item + strlen(item);
        char* base64 = elemento(item, fim, "DocXMLBase64");
        char* xml = base64 ? decodificaBase64(base64) : NULL;
        char* situacao = elemento(item, fim, "SitCodigo");
        char* texto = elemento(item, fim, "SitDescricao");
        char* modelo = elemento(item, fim, "DocModelo");
        char* numero = elementoOuDoXML(item, fim, "DocNumero", xml, "nNF");
        char* serie = elementoOuDoXML(item, fim, "DocSerie", xml, "serie");
        char* chave = elementoOuDoXML(item, fim, "DocChaAcesso", xml, "chNFe");
        free(base64);
        free(xml);
        documentos++;
        printf("documento: %s numero %s serie %s: SitCodigo %s (%s)\n", ou(modelo, "?"), ou(numero, "?"),
               ou(serie, "?"), ou(situacao, "ausente"), ou(texto, ""));
        if (chave && *chave) printf("chave de acesso: %s\n", chave);
        if (situacao && (strcmp(situacao, "100") == 0 || strcmp(situacao, "108") == 0 || strcmp(situacao, "105") == 0))
            aceitos++;
        mostraRecibos(pastaRecibos, chave);
        free(situacao);
        free(texto);
        free(modelo);
        free(numero);
        free(serie);
        free(chave);
        item = proximo;
    }
    if (documentos == 0) printf("documento: nenhum na resposta\n");
    return documentos > 0 && aceitos == documentos;
}

/* Makes "<base directory>/recibos", where the library writes the receipts'
 * PDF copies; without it receipts still print, with no PDF. */
static void criaPastaRecibos(const char* base, char* pasta, size_t tamanho) {
    size_t n = strlen(base);
    int r = snprintf(pasta, tamanho, "%s%srecibos", base, (n > 0 && base[n - 1] == '/') ? "" : "/");
    if (r < 0 || (size_t)r >= tamanho) {
        fprintf(stderr, "diretorio base longo demais: recibos sem PDF\n");
        pasta[0] = '\0';
        return;
    }
    if (mkdir(pasta, 0700) != 0 && errno != EEXIST)
        fprintf(stderr, "nao foi possivel criar %s (%s): recibos sem PDF\n", pasta, strerror(errno));
    else
        printf("recibos em PDF: %s\n", pasta);
}

static void uso(const char* programa) {
    fprintf(stderr,
            "uso: %s [-b biblioteca] [-c configuracoes] [-e envio] [-r]\n"
            "  -b  a biblioteca a carregar (padrao: %s)\n"
            "  -c  arquivo chave=valor (padrao: %s/kovrena.conf)\n"
            "  -e  a NFC-e no layout Envio (padrao: %s/nfce_envio.xml)\n"
            "  -r  envia os documentos pendentes em vez de emitir\n",
            programa, KOVRENA_BIBLIOTECA_PADRAO, KOVRENA_EXEMPLOS, KOVRENA_EXEMPLOS);
}

int main(int argc, char** argv) {
    const char* caminhoBiblioteca = KOVRENA_BIBLIOTECA_PADRAO;
    const char* configuracoes = KOVRENA_EXEMPLOS "/kovrena.conf";
    const char* envio = KOVRENA_EXEMPLOS "/nfce_envio.xml";
    struct Biblioteca b;
    char pastaRecibos[4096];
    const char* aplicacao;
    char* documento = NULL;
    const char* resposta;
    int reenvio = 0;
    int opcao;
    int aceita;

    while ((opcao = getopt(argc, argv, "b:c:e:rh")) != -1) {
        switch (opcao) {
            case 'b': caminhoBiblioteca = optarg; break;
            case 'c': configuracoes = optarg; break;
            case 'e': envio = optarg; break;
            case 'r': reenvio = 1; break;
            default: uso(argv[0]); return 2;
        }
    }
    if (optind != argc) {
        uso(argv[0]);
        return 2;
    }

    if (!reenvio) {
        documento = leArquivo(envio);
        if (!documento) {
            fprintf(stderr, "nao foi possivel ler o documento em %s\n", envio);
            return 2;
        }
    }
    memset(&b, 0, sizeof b);
    if (!leConfiguracao(&b, configuracoes, 0) || !carregaBiblioteca(&b, caminhoBiblioteca) ||
        !leConfiguracao(&b, configuracoes, 1)) {
        free(documento);
        free(b.diretorio);
        return 2;
    }
    /* After the settings: the library has started and made its directories.
     * The test variant of the library (-b) has its application directory
     * in KOVRENA_TESTE_DIRETORIO_APP, so its receipts go there too. */
    aplicacao = getenv("KOVRENA_TESTE_DIRETORIO_APP");
    if (!aplicacao || !*aplicacao) aplicacao = KOVRENA_DIRETORIO_APLICACAO;
    criaPastaRecibos(b.diretorio ? b.diretorio : aplicacao, pastaRecibos, sizeof pastaRecibos);
    free(b.diretorio);

    if (reenvio) {
        /* 0: every pending document. */
        resposta = b.enviaPendentes(0);
    } else {
        resposta = b.emiteDocumento(documento, NULL);
        free(documento);
    }
    if (!resposta) {
        fprintf(stderr, "a biblioteca nao devolveu resposta\n");
        return 1;
    }
    printf("%s\n", resposta);
    aceita = mostraResposta(resposta, pastaRecibos);
    /* The library stays loaded: its threads are stopped by its own exit handlers. */
    return aceita ? 0 : 1;
}
