// The baseline of first_frame_bench: the least a GLFW + ImGui program does to show the same
// window (1280 × 820, undecorated, centred, OpenGL 3.3 core) cleared to the dark theme's colour.
// Runs until the window is closed.

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

// Sets the window up while it is hidden, shows it, then draws one empty ImGui frame per wake-up
// until a close is requested.
int main() {
  if (glfwInit() != GLFW_TRUE) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(1280, 820, "Tolvane", nullptr, nullptr);
  if (window == nullptr) return 1;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  glfwGetMonitorWorkarea(glfwGetPrimaryMonitor(), &x, &y, &width, &height);
  // The work area's own offset is added, so a panel or a second monitor shifts the centre: a 1920
  // × 1080 area at 0,0 gives 320,130.
  glfwSetWindowPos(window, x + (width - 1280) / 2, y + (height - 820) / 2);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  ImGui::CreateContext();
  // A null name keeps ImGui from loading or writing its imgui.ini.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330");
  glfwShowWindow(window);
  while (glfwWindowShouldClose(window) == GLFW_FALSE) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::Render();
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(30 / 255.0F, 27 / 255.0F, 19 / 255.0F, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    // Sleeps until an event arrives, so an idle window does not redraw; waiting after the swap
    // lets the first frame out at once.
    glfwWaitEvents();
  }
  // The backends go before the ImGui context, and the GL objects while the window's context still
  // exists.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
