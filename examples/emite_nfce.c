/*
 * A point-of-sale host in a few lines: loads libKovrenaFramework.so, applies
 * a key=value settings file through the exported configuration functions,
 * emits an NFC-e in the service's Envio layout (or a Paraguayan DE request in
 * JSON) and prints the reply and its key facts (code, number, access key or
 * CDC, the receipt's PDF).
 *
 *   kovrena_emite_nfce [-b library] [-c settings] [-e envio] [-r]
 *
 * -r sends the documents kept pending (offline contingency) instead of
 * emitting. The exit status is 0 when every returned document is authorised
 * (SitCodigo 100), kept pending (108, also when its outcome is unknown: the
 * library settles it, do not emit again), issued on the SAT (105) or an
 * event registered (101, 102, 135, 155), 1 when the reply says anything else,
 * 2 when the settings, the document or the library cannot be used.
 *
 * Settings file: one "key=value" a line; blank lines and lines starting
 * with '#' are skipped. "diretorio" goes to ConfiguraDiretorio; "CNPJ",
 * "ChaveAcesso" and "ChaveParceiro" go together to ConfiguraKovrena (after
 * every other key, so that "AMBIENTE" is already set); every other key goes
 * to Configura. A Paraguayan company is given by "RUC", "CodIntegracion",
 * "ChaveAcesso" and "ChaveParceiro" instead, which go together to
 * ConfigurarKovrena. Values are never printed: the file holds the company's
 * keys.
 *
 * A document that starts with '{' or '[' is a Paraguayan request, emitted
 * with Emitir; its reply is JSON, and a returned DE counts as accepted when
 * its CodRetorno is "0260" (approved) or "108" (kept pending), an event (an
 * entry with CodTipoEvento: a cancellation, the voiding of a number) when
 * "0600" (registered) or "108".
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
    __typeof__(KovrenaFramework_Emitir)* emitir;
    __typeof__(KovrenaFramework_ConfigurarKovrena)* configurarKovrena;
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
    *(void**)&b->emitir = simbolo(b->handle, "KovrenaFramework_Emitir", &falhas);
    *(void**)&b->configurarKovrena = simbolo(b->handle, "KovrenaFramework_ConfigurarKovrena", &falhas);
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
    char* ruc = NULL;
    char* integracao = NULL;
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
        } else if (strcmp(chave, "RUC") == 0) {
            free(ruc);
            ruc = duplica(valor);
        } else if (strcmp(chave, "CodIntegracion") == 0) {
            free(integracao);
            integracao = duplica(valor);
        } else if (aplicar) {
            b->configura(chave, valor);
        }
        if (aplicar) printf("configurado: %s\n", chave);
    }
    fclose(f);
    if (ok && (ruc || integracao)) {
        if (!ruc || !integracao || !chaveAcesso || !chaveParceiro || cnpj) {
            fprintf(stderr, "%s: RUC, CodIntegracion, ChaveAcesso e ChaveParceiro vao juntos, sem CNPJ\n", arquivo);
            ok = 0;
        } else if (aplicar) {
            b->configurarKovrena(ruc, integracao, chaveAcesso, chaveParceiro);
        }
    } else if (ok && (cnpj || chaveAcesso || chaveParceiro)) {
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
    free(ruc);
    free(integracao);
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

static const char* fimValorJSON(const char* p);
static char* membroJSON(const char* inicio, const char* fim, const char* nome);

/* One entry of a Paraguayan reply (inicio to fim): its key facts; 1 when a
 * DE is approved (CodRetorno 0260) or kept pending (108), or an event
 * registered (0600) or kept pending (108). */
static int mostraEntradaPY(const char* inicio, const char* fim) {
    char* evento = membroJSON(inicio, fim, "CodTipoEvento");
    char* numero = membroJSON(inicio, fim, "NumDocumento");
    char* cdc = membroJSON(inicio, fim, "NumCDC");
    char* retorno = membroJSON(inicio, fim, "CodRetorno");
    char* texto = membroJSON(inicio, fim, "DescRetorno");
    int aceito = retorno && (strcmp(retorno, evento ? "0600" : "0260") == 0 || strcmp(retorno, "108") == 0);
    if (evento)
        printf("evento: tipo %s: CodRetorno %s (%s)\n", evento, ou(retorno, "ausente"), ou(texto, ""));
    else
        printf("documento: DE numero %s: CodRetorno %s (%s)\n", ou(numero, "?"), ou(retorno, "ausente"), ou(texto, ""));
    if (cdc && *cdc) printf("CDC: %s\n", cdc);
    free(evento);
    free(numero);
    free(cdc);
    free(retorno);
    free(texto);
    return aceito;
}

/* A DE's or an event's receipt in a resend reply (JSON inside the
 * Documento), as mostraEntradaPY. */
static int mostraReciboDE(const char* recibo) { return mostraEntradaPY(recibo, recibo + strlen(recibo)); }

/* An event's receipt that says what was asked for stands: cancelled (101,
 * 135, 155) or voided (102); a resend carries the discards the library kept. */
static int eventoRegistrado(const char* situacao) {
    return strcmp(situacao, "101") == 0 || strcmp(situacao, "102") == 0 || strcmp(situacao, "135") == 0 ||
           strcmp(situacao, "155") == 0;
}

/* Prints the key facts of the reply; 1 when it holds documents and every
 * one is authorised (100), kept pending (108), issued on the SAT (105, the
 * CF-e of the SAT fallback) or an event registered; a DE of a resend,
 * approved or kept pending. */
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
        char* recibo = elemento(item, fim, "Documento");
        int reciboDE = recibo && recibo[0] == '{';
        if (reciboDE) {
            documentos++;
            aceitos += mostraReciboDE(recibo);
        }
        free(recibo);
        if (reciboDE) {
            item = proximo;
            continue;
        }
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
        if (situacao && (strcmp(situacao, "100") == 0 || strcmp(situacao, "108") == 0 || strcmp(situacao, "105") == 0 ||
                         eventoRegistrado(situacao)))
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

/* The end of the JSON value that starts at p (an object, array or string;
 * anything else up to the next ',', '}' or ']'); NULL when it does not end. */
static const char* fimValorJSON(const char* p) {
    int profundidade = 0;
    int texto = 0;
    for (; *p; p++) {
        if (texto) {
            if (*p == '\\' && p[1]) p++;
            else if (*p == '"') {
                texto = 0;
                if (profundidade == 0) return p + 1;
            }
        } else if (*p == '"') {
            texto = 1;
        } else if (*p == '{' || *p == '[') {
            profundidade++;
        } else if (*p == '}' || *p == ']') {
            if (profundidade == 0) return p;
            if (--profundidade == 0) return p + 1;
        } else if (profundidade == 0 && *p == ',') {
            return p;
        }
    }
    return NULL;
}

/* The string value of the first member nome between inicio and fim, copied;
 * NULL when there is none. Enough for the library's replies, whose members
 * of interest hold plain texts. */
static char* membroJSON(const char* inicio, const char* fim, const char* nome) {
    char chave[64];
    const char* p;
    const char* f;
    char* r;
    snprintf(chave, sizeof chave, "\"%s\"", nome);
    for (p = strstr(inicio, chave); p && p < fim; p = strstr(p + 1, chave)) {
        p += strlen(chave);
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (*p != ':') continue;
        p++;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (*p != '"') return NULL;
        f = fimValorJSON(p);
        if (!f || f > fim) return NULL;
        r = malloc((size_t)(f - p));
        if (!r) return NULL;
        memcpy(r, p + 1, (size_t)(f - p - 2));
        r[f - p - 2] = '\0';
        return r;
    }
    return NULL;
}

/* The key facts of a Paraguayan (JSON) reply; 1 when it holds documents and
 * every one is accepted (mostraEntradaPY). */
static int mostraRespostaPY(const char* resposta) {
    const char* lista = strstr(resposta, "\"ListadoDocumentos\"");
    const char* fimResposta = resposta + strlen(resposta);
    char* codigo = membroJSON(resposta, lista ? lista : fimResposta, "CodMensaje");
    char* descricao = membroJSON(resposta, lista ? lista : fimResposta, "DescMensaje");
    const char* p = lista ? strchr(lista, '[') : NULL;
    int documentos = 0;
    int aceitos = 0;
    printf("resposta: CodMensaje %s (%s)\n", ou(codigo, "ausente"), ou(descricao, ""));
    free(codigo);
    free(descricao);
    while (p) {
        const char* fim;
        p++;
        while (*p == ' ' || *p == ',' || *p == '\t' || *p == '\r' || *p == '\n') p++;
        if (*p != '{') break;
        fim = fimValorJSON(p);
        if (!fim) break;
        documentos++;
        aceitos += mostraEntradaPY(p, fim);
        p = fim;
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
            "  -e  a NFC-e no layout Envio, ou um DE em JSON (padrao: %s/nfce_envio.xml)\n"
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
        const char* inicio = documento;
        while (*inicio == ' ' || *inicio == '\t' || *inicio == '\r' || *inicio == '\n') inicio++;
        resposta = (*inicio == '{' || *inicio == '[') ? b.emitir(documento, NULL) : b.emiteDocumento(documento, NULL);
        free(documento);
    }
    if (!resposta) {
        fprintf(stderr, "a biblioteca nao devolveu resposta\n");
        return 1;
    }
    printf("%s\n", resposta);
    aceita = resposta[0] == '{' ? mostraRespostaPY(resposta) : mostraResposta(resposta, pastaRecibos);
    /* The library stays loaded: its threads are stopped by its own exit handlers. */
    return aceita ? 0 : 1;
}
