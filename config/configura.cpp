#include "config/configura.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <openssl/crypto.h>

#include "config/parametro_configuracao_db.h"
#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/mascara.h"
#include "foundation/texto.h"
#include "foundation/threads.h"

namespace {

// Clear values of protected keys live only in buffers that are wiped before
// they are freed, including the ones a growing text leaves behind.
template <typename T>
struct AlocadorQueLimpa {
    using value_type = T;
    AlocadorQueLimpa() = default;
    template <typename U>
    AlocadorQueLimpa(const AlocadorQueLimpa<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const AlocadorQueLimpa<U>&) const { return true; }
    template <typename U>
    bool operator!=(const AlocadorQueLimpa<U>&) const { return false; }
};

using BaseTextoClaro = std::basic_string<char, std::char_traits<char>, AlocadorQueLimpa<char>>;

// A text that may hold a secret: a short one lives inside the object, so
// that is wiped too when it goes.
struct TextoClaro : BaseTextoClaro {
    using BaseTextoClaro::BaseTextoClaro;
    using BaseTextoClaro::operator=;
    ~TextoClaro() {
        if (!empty()) OPENSSL_cleanse(&(*this)[0], size());
    }
};

bool palavraExclusao(const char* valor) {
    return strcmp(valor, "NULL") == 0 || strcmp(valor, "null") == 0;
}

// Tokens and the proxy password were kept in the clear by older releases;
// for them a stored text that is not a well-formed protected value is the
// value itself. A well-formed one decrypts to the text, its NUL and intact
// PKCS#7 padding, which a clear token practically never does by chance.
bool protegidaTolerante(const char* nome) {
    return Configura::chaveProtegida(nome) && !Configura::chaveCriptografada(nome);
}

// The base64 of AES-128-ECB over the text and its NUL.
bool protege(const char* valor, std::string& saida) {
    unsigned char* cifrado = nullptr;
    unsigned long tamanho = 0;
    if (seguranca_criptografa_dados((unsigned char*)valor, (unsigned long)strlen(valor) + 1, &cifrado, &tamanho) != 0 ||
        !cifrado) {
        free(cifrado);
        return false;
    }
    char* texto = base64(cifrado, (long)tamanho);
    free(cifrado);
    if (!texto) return false;
    saida = texto;
    free(texto);
    return true;
}

// Stored form of a value: the value itself, or its protected form for a
// protected key.
bool formaArmazenada(const char* nome, const char* valor, std::string& saida) {
    if (!Configura::chaveProtegida(nome)) {
        saida = valor;
        return true;
    }
    return protege(valor, saida);
}

// The clear text of a stored protected value; false when it is not one.
bool decifra(const char* armazenado, bool exigePreenchimento, TextoClaro& saida) {
    TextoClaro copia(armazenado);
    long quantidade = 0;
    unsigned char* bytes = decode_base64(&copia[0], &quantidade);
    if (!bytes) return false;
    if (quantidade <= 0 || quantidade % 16 != 0) {
        free(bytes);
        return false;
    }
    unsigned char* claro = nullptr;
    unsigned long tamanho = 0;
    int rc = seguranca_descriptografa_dados(bytes, (unsigned long)quantidade, &claro, &tamanho);
    free(bytes);
    if (rc != 0 || !claro) {
        free(claro);
        return false;
    }
    const unsigned char* zero = (const unsigned char*)memchr(claro, 0, tamanho);
    bool ok = zero != nullptr;
    if (ok && exigePreenchimento) {
        unsigned int p = claro[tamanho - 1];
        size_t fim = (size_t)(zero - claro);
        ok = p >= 1 && p <= 16 && fim + 1 + p == tamanho;
        for (size_t i = tamanho - p; ok && i < tamanho; ++i) ok = claro[i] == p;
    }
    if (ok) saida.assign((const char*)claro, (size_t)(zero - claro));
    OPENSSL_cleanse(claro, tamanho);
    free(claro);
    return ok;
}

enum Leitura { AUSENTE, PRESENTE, ILEGIVEL };

// The clear value of a stored text of the key.
Leitura valorClaro(const char* nome, const char* armazenado, TextoClaro& saida) {
    if (!Configura::chaveProtegida(nome)) {
        saida = armazenado;
        return PRESENTE;
    }
    bool tolerante = protegidaTolerante(nome);
    if (decifra(armazenado, tolerante, saida)) return PRESENTE;
    if (tolerante) {
        saida = armazenado;
        return PRESENTE;
    }
    return ILEGIVEL;
}

// Reads one key in the clear; the caller holds the mutex.
Leitura leValor(const char* nome, TextoClaro& saida) {
    if (!nome) return AUSENTE;
    ParametroConfiguracaoDB db;
    char* armazenado = db.BuscaParametroStr(nome);
    if (!armazenado) return db.resultado() == 0 ? AUSENTE : ILEGIVEL;
    return valorClaro(nome, armazenado, saida);
}

}  // namespace

bool Configura::protegeTexto(const char* claro, std::string& protegido) {
    return claro && protege(claro, protegido);
}

bool Configura::desprotegeTexto(const char* protegido, std::string& claro) {
    TextoClaro t;
    if (!protegido || !decifra(protegido, true, t)) return false;
    claro.assign(t.data(), t.size());
    return true;
}

bool Configura::chaveCriptografada(const char* nome) {
    return nome && strstr(nome, "CRYPTO.") != nullptr;
}

bool Configura::chaveProtegida(const char* nome) {
    return nome && (strstr(nome, "CRYPTO.") || strstr(nome, "KOVRENA_AUTH.") || strcmp(nome, "PROXY.SENHA") == 0);
}

bool Configura::chaveMascarada(const char* nome) {
    return nome && (strstr(nome, "CRYPTO.") || strstr(nome, "SENHA") || strstr(nome, "KOVRENA_AUTH."));
}

Configura::Configura() {
    CriaMutex(&mutex);
}

Configura::~Configura() {
    // A destructor must not throw: when even the log fails (out of memory)
    // the table is cleared without its two lines.
    try {
        LimpaConfiguracao();
    } catch (...) {
        tabela.clear();
    }
    FinalizarMutex(&mutex);
}

bool Configura::ParametroExiste(const char* nome) {
    if (!nome) return false;
    TravaMutex trava(&mutex);
    ParametroConfiguracaoDB db;
    return db.Existe(nome);
}

char* Configura::ParametroValorStr(const char* nome) {
    TravaMutex trava(&mutex);
    TextoClaro valor;
    if (leValor(nome, valor) != PRESENTE) return nullptr;
    return strdup(valor.c_str());
}

int Configura::ParametroValorNum(const char* nome) {
    TravaMutex trava(&mutex);
    TextoClaro valor;
    if (leValor(nome, valor) != PRESENTE) return 0;
    return ParametroConfiguracaoDB::lerNumero(valor.c_str());
}

long Configura::ParametroValorNum(const char* nome, long padrao) {
    TravaMutex trava(&mutex);
    TextoClaro valor;
    if (leValor(nome, valor) != PRESENTE) return padrao;
    return ParametroConfiguracaoDB::lerNumero(valor.c_str());
}

namespace {

enum Escrita { NADA, INSERE, ATUALIZA, EXCLUI };

// What writing valor to nome takes, with the text to store; NADA also when
// it cannot be written (logged). The caller holds the mutex.
Escrita planejaEscrita(ParametroConfiguracaoDB& db, const char* nome, const char* valor, std::string& armazenado) {
    // "NULL" deletes the key; for a protected key the clear value decides,
    // since its stored form never reads "NULL".
    bool exclui = palavraExclusao(valor);
    if (!exclui) {
        if (strlen(nome) > Configura::TAMANHO_MAXIMO_NOME) {
            Logger.loga(Log::APP, Log::ERRO, Log::N0,
                        "Configura::GravaParametro - nome com mais de %d caracteres nao gravado: %.40s...",
                        (int)Configura::TAMANHO_MAXIMO_NOME, nome);
            return NADA;
        }
        if (!formaArmazenada(nome, valor, armazenado)) {
            Logger.loga(Log::APP, Log::ERRO, Log::N0, "Configura::GravaParametro - falha ao proteger o valor de %s",
                        nome);
            return NADA;
        }
        // The column holds 2000 characters; a longer value would read back
        // cut (and a protected one would no longer decrypt).
        if (armazenado.size() > Configura::TAMANHO_MAXIMO_VALOR) {
            Logger.loga(Log::APP, Log::ERRO, Log::N0,
                        "Configura::GravaParametro - valor de %s com %d caracteres gravados excede %d; nao gravado",
                        nome, (int)armazenado.size(), (int)Configura::TAMANHO_MAXIMO_VALOR);
            return NADA;
        }
    }

    char* atual = db.BuscaParametroStr(nome);
    // A failed read is not an absent key: nothing is written then.
    if (!atual && db.resultado() != 0) return NADA;
    // The same text stored is no change: a protected value encrypts the same
    // under the same key, so an unchanged secret is not written again (one
    // stored under an earlier key, or in the clear, is: it gets the current
    // protection).
    if (atual) return exclui ? EXCLUI : armazenado == atual ? NADA : ATUALIZA;
    return exclui ? NADA : INSERE;
}

}  // namespace

bool Configura::GravaParametro(const char* nome, const char* valor) {
    if (!valor || !nome) return false;
    TravaMutex trava(&mutex);
    ParametroConfiguracaoDB db;
    std::string armazenado;
    switch (planejaEscrita(db, nome, valor, armazenado)) {
    case INSERE:
        return db.Insere(nome, armazenado.c_str());
    case ATUALIZA:
        return db.Atualiza(nome, armazenado.c_str());
    case EXCLUI:
        return db.Exclui(nome);
    default:
        return false;
    }
}

bool Configura::GravaParametros(const char* const* nomes, const char* const* valores, int quantidade, bool* mudou) {
    if (!nomes || !valores || !mudou || quantidade <= 0) return false;
    for (int i = 0; i < quantidade; ++i) mudou[i] = false;
    TravaMutex trava(&mutex);
    ParametroConfiguracaoDB db;
    std::vector<std::string> armazenados((size_t)quantidade);
    std::vector<ParametroConfiguracaoDB::Alteracao> alteracoes;
    std::vector<int> indices;
    for (int i = 0; i < quantidade; ++i) {
        if (!nomes[i] || !valores[i]) continue;
        const Escrita e = planejaEscrita(db, nomes[i], valores[i], armazenados[(size_t)i]);
        if (e == NADA) continue;
        using A = ParametroConfiguracaoDB::Alteracao;
        alteracoes.push_back({e == INSERE ? A::INSERE : e == ATUALIZA ? A::ATUALIZA : A::EXCLUI, nomes[i],
                              armazenados[(size_t)i].c_str()});
        indices.push_back(i);
    }
    if (alteracoes.empty()) return true;
    if (!db.GravaJuntos(alteracoes.data(), (int)alteracoes.size())) return false;
    for (int i : indices) mudou[i] = true;
    return true;
}

bool Configura::EscritaPossivel() {
    TravaMutex trava(&mutex);
    ParametroConfiguracaoDB db;
    return db.EnsaiaEscrita();
}

bool Configura::GravaParametro(const char* nome, int valor) {
    char texto[16];
    snprintf(texto, sizeof(texto), "%d", valor);
    return GravaParametro(nome, texto);
}

char* Configura::BuscaConfiguracaoGrupo(const char* grupo, bool crlf) {
    if (!grupo || !*grupo || strlen(grupo) > 98) return nullptr;
    std::string prefixo = std::string(grupo) + ".";
    TextoClaro texto;
    std::string textoLog;
    bool achou = false;
    {
        TravaMutex trava(&mutex);
        ParametroConfiguracaoDB db;
        Fila* lista = db.Lista();
        for (int i = 0; lista && i < lista->length(); ++i) {
            ParametroConfiguracao* r = static_cast<ParametroConfiguracao*>(lista->peek(i));
            if (!r || strncmp(r->NOME, prefixo.c_str(), prefixo.size()) != 0) continue;
            TextoClaro valor = r->VALOR;
            if (protegidaTolerante(r->NOME)) valorClaro(r->NOME, r->VALOR, valor);
            const char* separador = crlf ? "\r\n" : ";";
            texto.append(r->NOME).append("=").append(valor).append(separador);
            textoLog += std::string(r->NOME) + "=" + mascaraParaLog(valor.c_str(), chaveMascarada(r->NOME)) + separador;
            achou = true;
        }
    }
    Logger.loga(Log::APP, Log::INFO, Log::N0, "Configura::BuscaConfiguracaoGrupo=[%s][%s]", grupo, textoLog.c_str());
    return achou ? strdup(texto.c_str()) : nullptr;
}

void Configura::GravaLogParametrosConfiguracao() {
    TravaMutex trava(&mutex);
    ParametroConfiguracaoDB db;
    Fila* lista = db.Lista();
    std::string texto;
    for (int i = 0; lista && i < lista->length(); ++i) {
        ParametroConfiguracao* r = static_cast<ParametroConfiguracao*>(lista->peek(i));
        if (!r) continue;
        texto += std::string(r->NOME) + "=" + mascaraParaLog(r->VALOR, chaveMascarada(r->NOME)) + "\r\n";
    }
    Logger.loga(Log::APP, Log::INFO, Log::N0, "ParametrosConfiguracao.db=[%s]", texto.c_str());
}

int Configura::BuscaIndiceParametro(const char* nome, bool crypto) {
    if (!nome) return -1;
    TravaMutex trava(&mutex);
    if (crypto && !chaveCriptografada(nome)) {
        std::string protegido = std::string("CRYPTO.") + nome;
        for (size_t i = 0; i < tabela.size(); ++i)
            if (tabela[i].nome == protegido) return (int)i;
    }
    for (size_t i = 0; i < tabela.size(); ++i)
        if (tabela[i].nome == nome) return (int)i;
    return -1;
}

bool Configura::InserirConfiguracao(const char* nome, const char* valor) {
    if (!nome || !valor) return false;
    TravaMutex trava(&mutex);
    bool remove = !*valor || palavraExclusao(valor);
    std::string armazenado;
    if (!remove && !formaArmazenada(nome, valor, armazenado)) return false;

    EntradaConfiguracao nova;
    nova.nome = nome;
    nova.valor = armazenado;
    const char* ponto = strchr(nome, '.');
    if (ponto) {
        nova.prefixo.assign(nome, (size_t)(ponto - nome));
        nova.sufixo = ponto + 1;
    } else {
        nova.sufixo = nome;
    }

    for (size_t i = 0; i < tabela.size(); ++i) {
        if (tabela[i].nome != nome) continue;
        if (remove) {
            tabela.erase(tabela.begin() + (long)i);
            return true;
        }
        if (tabela[i].valor == armazenado) return false;
        tabela[i] = nova;
        return true;
    }
    if (remove) return false;
    tabela.push_back(nova);
    return true;
}

void Configura::LimpaConfiguracao() {
    Logger.loga(Log::APP, Log::INFO, Log::N2, "Configura::LimpaConfiguracao - inicio");
    {
        TravaMutex trava(&mutex);
        tabela.clear();
    }
    Logger.loga(Log::APP, Log::INFO, Log::N2, "Configura::LimpaConfiguracao - fim");
}
